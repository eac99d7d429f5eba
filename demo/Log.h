#pragma once

#include <QLoggingCategory>

#include <exception>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcPelmora)

namespace pelmora {

// Runs one step of a window handler. A control member that refuses (a socket that cannot
// listen, a value that does not convert) throws to its caller; the handler logs it and goes
// on, so no window event ever ends the program.
template <typename Step>
void Guarded(const char* what, Step&& step)
{
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& error) {
        qCWarning(lcPelmora, "%s: %s", what, error.what());
    } catch (...) {
        qCWarning(lcPelmora, "%s: unknown error", what);
    }
}

} // namespace pelmora
