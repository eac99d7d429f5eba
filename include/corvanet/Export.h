#pragma once

// The public headers are C++20; an older standard stops here with the requirement rather than
// with an error deep inside a header. (Corvanet::Core of the CMake package and the pkg-config
// files' Cflags ask for C++20 already.)
#if __cplusplus < 202002L
#error "Corvanet needs C++20: compile with -std=c++20 or later"
#endif

#include <QtCore/qglobal.h>

// What the Corvanet libraries show to programs: classes and functions marked with these macros.
// Everything else is compiled with hidden visibility and stays inside the library.
#if defined(CORVANET_CORE_BUILD)
#define CORVANET_CORE_EXPORT Q_DECL_EXPORT
#else
#define CORVANET_CORE_EXPORT Q_DECL_IMPORT
#endif

#if defined(CORVANET_WIDGETS_BUILD)
#define CORVANET_WIDGETS_EXPORT Q_DECL_EXPORT
#else
#define CORVANET_WIDGETS_EXPORT Q_DECL_IMPORT
#endif
