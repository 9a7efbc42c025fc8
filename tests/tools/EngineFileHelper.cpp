// A second process for the engine's lock and sharing tests: runs the engine's file layer and
// obeys one command per line on stdin, answering one line on stdout:
//   open <slot> <name> <exclusive 0|1> | create <slot> <name> | close <slot>
//   lock <slot> <offset> <length> | unlock <slot> <offset> <length>
//   delete <name> | rename <old> <new> | random <count> | pid | quit
// Answers: "ok[ <data>]", "no" (a lock refused) or "err <engine code>".

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/FileLayer.h"
#include "platform/os/OsSync.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

using namespace vorn;

namespace {

uint64_t ToNumber(const std::string& text) {
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

int main() {
    EngineStartup();
    InitializeEngine();
    std::unique_ptr<TFileHandler> slots[10];
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string reply = "ok";
        try {
            if (command == "quit") {
                std::cout << "ok" << std::endl;
                break;
            } else if (command == "pid") {
                reply = "ok " + std::to_string(getpid());
            } else if (command == "random") {
                std::string count;
                in >> count;
                for (uint64_t i = 0; i < ToNumber(count); ++i)
                    reply += " " + std::to_string(RandomNumber(65536));
            } else if (command == "open" || command == "create") {
                std::string slot, name, exclusive;
                in >> slot >> name >> exclusive;
                auto& handler = slots[ToNumber(slot) % 10];
                handler = std::make_unique<TFileHandler>();
                handler->FileName = name;
                handler->Exclusive = exclusive == "1";
                if (command == "open") {
                    handler->OpenFile();
                } else {
                    handler->CreateFile();
                }
            } else if (command == "close") {
                std::string slot;
                in >> slot;
                slots[ToNumber(slot) % 10].reset();
            } else if (command == "lock" || command == "unlock") {
                std::string slot, offset, length;
                in >> slot >> offset >> length;
                auto& handler = slots[ToNumber(slot) % 10];
                if (!handler || !handler->LockRegion(command == "lock", ToNumber(offset), ToNumber(length)))
                    reply = "no";
            } else if (command == "delete") {
                std::string name;
                in >> name;
                TFileHandler handler;
                handler.FileName = name;
                handler.DeleteFile();
            } else if (command == "rename") {
                std::string from, to;
                in >> from >> to;
                TFileHandler handler;
                handler.FileName = from;
                handler.RenameFile(to);
            } else {
                reply = "err 0";
            }
        } catch (const ECellarEngineError& e) {
            reply = "err " + std::to_string(e.ErrorCode);
        }
        std::cout << reply << std::endl;
    }
    for (auto& handler : slots)
        handler.reset();
    EngineShutdown();
    return 0;
}
