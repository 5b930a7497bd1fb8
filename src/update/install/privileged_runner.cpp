#include "update/install/privileged_runner.h"

#include <future>
#include <memory>

#include "update/install/child_process.h"
#include "update/install/privileged_statement.h"

namespace qos::update {

PrivilegedRunner on_main_thread(MainThreadPoster post, PrivilegedRunner run) {
  return [post = std::move(post), run = std::move(run)](const std::string& command) {
    if (!post || !run) return false;
    // Owned by the task: if the loop drops the task, the promise breaks and
    // the waiting side learns it at once.
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = outcome->get_future();
    post([outcome, run, command]() mutable {
      outcome->set_value(run(command));
      outcome.reset();
    });
    outcome.reset();
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return false;
    }
  };
}

bool run_with_pkexec(const std::string& pkexec_program, const std::string& shell_command) {
  return run_process(administrator_pkexec_argv(pkexec_program, shell_command)) == 0;
}

}  // namespace qos::update
