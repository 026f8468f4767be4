// quill-configcheck [record|levels]: the program's own configuration rules,
// with no desktop. Reads one JSON configuration a line from standard input and
// prints, for each, "ok" when the command (record by default) would take it, or
// "error <message>" with the message its error line would carry.
// tests/schema/config_table.py holds the answers against the schemas.
#include <iostream>
#include <string>

#include "model/RecordConfig.h"
#include "model/RecordConfigCheck.h"

int main(int argc, char** argv) {
    const bool levels = argc > 1 && std::string(argv[1]) == "levels";
    for (std::string line; std::getline(std::cin, line);) {
        try {
            if (levels) (void)quill::decodeLevelsConfig(line);
            else quill::checkRecordConfig(quill::decodeRecordConfig(line));
            std::cout << "ok\n";
        } catch (const quill::ConfigError& error) {
            std::cout << "error " << error.what() << "\n";
        }
    }
    return 0;
}
