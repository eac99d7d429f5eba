# Installed binaries find the Corvanet libraries relative to where they lie ($ORIGIN), so an
# install into any prefix (cmake --install --prefix /opt/corvanet) runs without LD_LIBRARY_PATH.
# Where the libraries land in a folder the loader searches anyway (the prefix /usr or /usr/local,
# as in the Debian packages), the RUNPATH is removed again: a system library carries none.
#   corvanet_install_runpath(TARGET DESTINATION COMPONENT)
# DESTINATION is the folder (relative to the prefix) the target is installed into; call it after
# the target's install() so that its code runs after the file is in place.
function(corvanet_install_runpath target destination component)
  file(RELATIVE_PATH to_libdir "/root/${destination}" "/root/${CMAKE_INSTALL_LIBDIR}")
  if(to_libdir)
    set(runpath "$ORIGIN/${to_libdir}")
  else()
    set(runpath "$ORIGIN")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?\$\")
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    endif()
    " COMPONENT ${component})
endfunction()
