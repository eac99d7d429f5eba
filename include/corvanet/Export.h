#pragma once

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
