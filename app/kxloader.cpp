// kxloader: runs the loader on an emulated PC whose time is the host's.
#include <cstdio>

#include "loader/hvloader_main.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
    pc::Machine::Options options;
    options.clock = pc::ClockKind::real;
    pc::Machine machine(options);
    pc::Machine::set_current(&machine);
    machine.set_stdout_observer(
        [](const char* text, std::size_t length) { std::fwrite(text, 1, length, stdout); });

    int status = 0;
    try {
        status = loader_main(argc, argv);
    } catch (const pc::ProgramExit& exit) {
        status = exit.status;
    }
    std::fflush(stdout);
    pc::Machine::set_current(nullptr);
    return status == -1 ? 255 : status;
}
