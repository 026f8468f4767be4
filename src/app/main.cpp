#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/LinuxPlatform.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    quill::runCommandLine(arguments, quill::linuxPlatform);
}
