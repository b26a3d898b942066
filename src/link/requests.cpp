#include "link/requests.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "execution/dispatcher.h"
#include "link/ide_api.h"
#include "link/messages.h"

namespace bridge {

void traiter_requete(app::App& app, State state, policy::Operation op, std::string session_id,
                     std::string request_id) {
  const Resultat resultat{.outcome = execute_inner(app, state, std::move(op))};
  ide_api::post_result(state, request_id, resultat, session_id);
}

void start_request_thread(app::App& app, State state, policy::Operation op, std::string session_id,
                          std::string request_id) {
  try {
    std::thread(traiter_requete, std::ref(app), std::move(state), std::move(op),
                std::move(session_id), std::move(request_id))
        .detach();
  } catch (const std::system_error&) {
    // A request the IDE believes accepted would otherwise never be answered.
    std::terminate();
  }
}

}  // namespace bridge
