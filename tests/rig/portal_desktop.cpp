// A whole portal desktop as a program, for the JavaScript tests: private bus, PipeWire, portal, and
// one screen of 320x240. Prints its environment as one line of JSON, then obeys one command a line
// on standard input and answers each with "ok" or "error ...". Ends with its input.
//
//   monitor | window | both | cancel | fail | empty   how dialogs are answered from now on
//   hold | answer                                     keep dialogs open | answer what is open
//   dialogs                                           "ok <count>"
//   pointer                                           "ok <cursor mode that was asked for>"
//   solid R G B X Y                                   a picture, with the pointer
//   cursor X Y                                        the pointer alone
//   unshare                                           the screen's stream ends
//   close                                             the desktop closes its sessions
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "rig/portal_session.h"
#include "rig/video_producer.h"

namespace {

class Desktop {
  public:
    Desktop() {
        rig::VideoProducerOptions options;
        options.width = 320;
        options.height = 240;
        producer_ = std::make_unique<rig::VideoProducer>(options);
        monitor_ = {producer_->nodeId(),
                    "{'source_type': <uint32 1>, 'size': <(320, 240)>, 'position': <(0, 0)>}"};
        window_ = {producer_->nodeId(),
                   "{'source_type': <uint32 2>, 'id': <'Editor'>, 'size': <(320, 240)>,"
                   " 'position': <(7, 9)>}"};
    }

    void printEnvironment() const {
        std::cout << '{';
        const char* separator = "";
        for (const char* name :
             {"XDG_RUNTIME_DIR", "HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
              "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
            // Paths of our own making: nothing in them needs escaping.
            std::cout << separator << '"' << name << "\":\"" << std::getenv(name) << '"';
            separator = ",";
        }
        std::cout << '}' << std::endl;
    }

    std::string obey(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        rig::PortalBackend& backend = portal_.backend();
        if (command == "monitor") {
            backend.setAnswer({0, {monitor_}});
        } else if (command == "window") {
            backend.setAnswer({0, {window_}});
        } else if (command == "both") {
            backend.setAnswer({0, {window_, monitor_, monitor_}});
        } else if (command == "cancel") {
            backend.setAnswer({1, {}});
        } else if (command == "fail") {
            backend.setAnswer({2, {}});
        } else if (command == "empty") {
            backend.setAnswer({0, {}});
        } else if (command == "hold") {
            backend.holdDialogs();
        } else if (command == "answer") {
            backend.answerHeldDialogs();
        } else if (command == "dialogs") {
            return "ok " + std::to_string(backend.dialogCount());
        } else if (command == "pointer") {
            return "ok " + std::to_string(backend.requestedCursorMode());
        } else if (command == "solid" || command == "cursor") {
            return send(command == "solid", words);
        } else if (command == "close") {
            backend.closeSessions();
        } else if (command == "unshare") {
            producer_.reset();
        } else {
            return "error unknown command " + command;
        }
        return "ok";
    }

  private:
    std::string send(bool picture, std::istringstream& words) {
        int red = 0;
        int green = 0;
        int blue = 0;
        int x = 0;
        int y = 0;
        if (picture) {
            words >> red >> green >> blue;
        }
        words >> x >> y;
        const auto byte = [](int value) { return static_cast<uint8_t>(value); };
        const rig::VideoBuffer buffer =
            picture ? rig::VideoBuffer::solid({byte(red), byte(green), byte(blue)}).at(x, y)
                    : rig::VideoBuffer::cursorOnly(x, y);
        return producer_ && producer_->send(buffer) ? "ok" : "error nobody takes it";
    }

    rig::PortalSession portal_;
    std::unique_ptr<rig::VideoProducer> producer_;
    rig::PortalStream monitor_;
    rig::PortalStream window_;
};

}  // namespace

int main() {
    try {
        Desktop desktop;
        desktop.printEnvironment();
        for (std::string line; std::getline(std::cin, line);) {
            std::cout << desktop.obey(line) << std::endl;
        }
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
}
