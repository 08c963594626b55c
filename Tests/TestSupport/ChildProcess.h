#pragma once

// Runs a function in a forked child process and hands back the text it returns: a fresh process's
// view of shared files, or of process-wide state that must not be touched in the test's own
// process. The child ends with _exit (no static destructors, no test framework teardown); a child
// that throws or dies yields "child failed".

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace orvek::testing {

inline std::string runInChild(const std::function<std::string()>& body)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "child failed";
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return "child failed";
    }
    if (child == 0) {
        ::close(pipe[0]);
        int status = 1;
        try {
            auto text = body();
            std::size_t written = 0;
            while (written < text.size()) {
                auto count = ::write(pipe[1], text.data() + written, text.size() - written);
                if (count <= 0)
                    break;
                written += std::size_t(count);
            }
            status = written == text.size() ? 0 : 1;
        } catch (...) {
        }
        ::_exit(status);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0)
            break;
        text.append(buffer, std::size_t(count));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

} // namespace orvek::testing
