/*
 * Turns a first SIGTERM, SIGINT or SIGHUP into a normal exit of the Qt event loop: the handler
 * writes a byte to a pipe, and a notifier in the loop reads it and asks the application to quit.
 */
#include "platform/linux/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace kov {

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_seen = 0;

void onQuitSignal(int sig)
{
    // A second signal means the clean ending is not getting anywhere: end now, as asked.
    if (g_seen) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_seen = 1;
    // The interrupted code may still need its errno.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void installLinuxQuitOnSignals()
{
    auto* app = QCoreApplication::instance();
    // An open pipe means this was already done. Non-blocking ends let the read loop below stop
    // once the pipe is empty.
    if (!app || g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace kov
