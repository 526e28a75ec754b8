// How the commits of what a run showed name commits and branches, and find them: shared by the
// files of this module that record, compare and commit.
#pragma once

#include <string>

#include "brivane/hearthkit/state.hpp"
#include "support/process.hpp"

namespace brivane::hearthkit::revisions {

// The first line of git's output as raw bytes, not text: a name that is not UTF-8 must still name
// its ref when it is given back.
std::string output_line(const support::ProcResult& r);
// The commit `rev` names ("" when it names none).
std::string commit_of(const std::string& rev);
// The object a ref holds ("" when there is no such ref).
std::string ref_value(const std::string& ref);
// Whether `commit` is a new commit made on `parent`: its first parent.
bool made_on(const std::string& commit, const std::string& parent);
// A commit's short hash ("(尚無 commit)" for none), and its short hash and subject.
std::string short_commit(const std::string& commit);
std::string commit_named(const std::string& commit);
// The branch a moves line names: its own name, or "(detached HEAD)".
std::string branch_named(const HeadState& state);

}  // namespace brivane::hearthkit::revisions
