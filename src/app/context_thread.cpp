/*
 * Builds the compiled context on a pthread with a chosen stack size. One Job on the caller's stack
 * carries the deployment in and the context or error text out; the join keeps it alive and
 * readable without a lock.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "base/fatal.h"
#include "shell/context/compiled_context.h"

namespace qos::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct Job {
  const shell::Deployment* deployment;
  std::unique_ptr<shell::CompiledContext> context;
  std::string failure;
};

void* build(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "qos-context");
  auto built = shell::build_compiled_context(*job->deployment);
  if (built.ok()) job->context = std::move(built).value();
  else job->failure = built.error().message;
  return nullptr;
}

}  // namespace

std::unique_ptr<shell::CompiledContext> build_context_on_thread(
    const shell::Deployment& deployment) {
  Job job{&deployment, nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not set errno, so rc is what strerror needs.
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  // Only a successful build sets the context, so null means failure even if the text is empty.
  if (!job.context) {
    // The fault's own line first, then the main thread's summary last.
    fatal("failed to build the compiled-in context: " + job.failure +
          "\nthe generated context failed during its creation");
  }
  return std::move(job.context);
}

}  // namespace qos::app
