#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "host/platform/file_open.h"
#include "host/platform/file_sync.h"
#include "host/platform/platform.h"
#include "pc/file_replace.h"

namespace host {

namespace {

bool g_standard_output_closed = false;

// Standard input, output and error, each on /dev/null where it was closed:
// else the report, the trace or the serial device opened next would take
// the free number, and the lines meant for the user would go into it.
bool fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) g_standard_output_closed = true;
        // The lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;
    }
    return true;
}

}  // namespace

bool prepare_platform() {
    // A reader of standard output that goes away (`| head`, a pipeline
    // ended by Ctrl-C) must not kill a load halfway, without its report:
    // the lines that cannot be written are lost, the load goes on.
    ::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) reached by the trace or a record file
    // must fail that write, which is told, not kill the program halfway
    // with the terminal as the screen left it.
    ::signal(SIGXFSZ, SIG_IGN);
    pc::set_file_opener(open_data_file);
    pc::set_file_syncers(sync_file, sync_parent_directory);
    return fill_standard_descriptors();
}

bool standard_output_closed() {
    return g_standard_output_closed;
}

}  // namespace host
