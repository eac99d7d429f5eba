#pragma once

#include "platform/Logging.h"

#include <exception>

namespace corvanet {

// Runs one step whose failure must not stop what comes after it: an exception is logged in the
// given category with what the step was, and the caller goes on. True when the step succeeded.
template <typename Step>
bool LogAndGoOn(const QLoggingCategory& category, const char* what, Step&& step)
{
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        qCDebug(category) << what << "failed:" << e.what();
        return false;
    }
}

} // namespace corvanet
