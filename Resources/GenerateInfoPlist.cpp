// Writes the application bundle's Info.plist as a binary property list: a dictionary of the text
// values given as KEY=VALUE arguments (an empty value leaves the key out); KEY:bool=true or
// KEY:bool=false gives a Boolean value.
//
// Usage: GenerateInfoPlist <output> KEY=VALUE... Exits with 1 and a message on stderr when an
// argument is malformed or the file cannot be written.

#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/PropertyList/PropertyList.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: GenerateInfoPlist <output> KEY=VALUE...\n");
        return 1;
    }
    orvek::platform::Json info = orvek::platform::Json::object();
    for (int index = 2; index < argc; ++index) {
        std::string argument = argv[index];
        auto equals = argument.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "GenerateInfoPlist: not KEY=VALUE: %s\n", argv[index]);
            return 1;
        }
        auto key = argument.substr(0, equals);
        auto value = argument.substr(equals + 1);
        if (key.ends_with(":bool")) {
            if (value != "true" && value != "false") {
                std::fprintf(stderr, "GenerateInfoPlist: not a Boolean: %s\n", argv[index]);
                return 1;
            }
            info[key.substr(0, key.size() - 5)] = value == "true";
        } else if (!value.empty()) {
            info[key] = value;
        }
    }
    try {
        namespace files = orvek::platform::files;
        auto bytes = orvek::platform::writeBinaryPropertyList(info);
        std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
        files::writeFile(argv[1], bytes, files::WriteOption::atomic);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "GenerateInfoPlist: %s: %s\n", argv[1], failure.what());
        return 1;
    }
    return 0;
}
