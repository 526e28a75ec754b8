// readme-gen's release actions, offered once the README is saved.
#pragma once

#include <string>

#include "brivane/hearthkit/state.hpp"
#include "support/result.hpp"

namespace brivane::quillmark {

// The release menu for a Python wheel project and what the choice does (publish through the
// wheel tool, bump the version in setup.py alone, or nothing); a C MCU project has none.
// `start` is where the run began: nothing is committed or published once it has moved.
support::Result release_actions(bool is_c_mcu_project, const std::string& next_version,
                                const hearthkit::GitState& start);

}  // namespace brivane::quillmark
