#include "shell/plugins/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace velmor {

void ProcessPlugin::handle(Shell&, std::string_view command, Call call) {
  auto respond = [&](CommandResult r) {
    if (call.responder) call.responder->respond(std::move(r));
  };
  if (command == "exit") {
    std::fflush(nullptr);
    _exit(0);
  }
  if (command == "restart") {
    // Same executable, same arguments; sockets and pipes are close-on-exec, so the new image starts
    // clean and takes over the single-instance socket.
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return respond(fail(std::string("Could not restart: ") + std::strerror(errno)));
  }
  respond(fail("Command plugin:process|" + std::string(command) + " not found"));
}

}  // namespace velmor
