// Free text typed in the user's editor.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kelmtools/app_logging.hpp"

namespace kelmtools {

// The user left the editor with an error status (vim's :cq, a crash): whatever the file holds is
// not what the user wants to send, so the run stops before the agent is called or anything is
// written. Not caught by the commands: the entry prints the message and exits 1. A failure, not
// a support::Cancelled: the user is told why the run stopped, on the error line.
class EditorCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Opens $VISUAL / $EDITOR (else a default) on a temporary file holding `initial`; returns the
// saved text without lines beginning with "#", stripped; "" when nothing was typed, and also when
// no editor could be started (logged as an error). An editor that ends with an error status
// raises EditorCancelled.
std::string get_user_input_via_editor(std::string_view initial, std::string_view label = "",
                                      const Logger* logger = nullptr);

}  // namespace kelmtools
