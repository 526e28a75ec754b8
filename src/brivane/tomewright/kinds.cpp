// The five manual kinds: menu titles, goal, skill and template files, and new file names.
#include "brivane/tomewright.hpp"

namespace brivane::tomewright {

// Each row gives a menu title, then the goal file, the skill (dozud) file, the template and the
// save-name pattern. The two flow rows share goal and dozud files and differ only in template and
// save name. prompt_family therefore tells them apart by the template name.
const std::vector<ManualConfig> MANUAL_CONFIGS = {
    {"AI 導向 Python API 手冊 (AI Python API)", "_agy/goal/pyapi-ai-manual.yaml",
     "_agy/dozud/pyapi-ai-manual-expert.yaml", "template/python_api_manual_ai_oriented_template.md",
     "Python_API_Manual_{module_name}_ai.md"},
    {"Python API 手冊 (Python API)", "_agy/goal/pyapi-manual.yaml",
     "_agy/dozud/pyapi-manual-expert.yaml", "template/python_api_manual_template.md",
     "Python_API_Manual_{module_name}.md"},
    {"Python 使用手冊 (Python User Manual)", "_agy/goal/pyuser-manual.yaml",
     "_agy/dozud/pyuser-manual-expert.yaml", "template/python_user_manual_template.md",
     "Python_User_Manual_{module_name}.md"},
    {kPythonFlowTitle, "_agy/goal/flow-manual.yaml", "_agy/dozud/flow-manual-expert.yaml",
     "template/python_code_flow_template.md", "pyFlow_Manual_{module_name}.md"},
    {kCFlowTitle, "_agy/goal/flow-manual.yaml", "_agy/dozud/flow-manual-expert.yaml",
     "template/c_code_flow_template.md", "cFlow_Manual_{module_name}.md"},
};

// A new Python flow manual ("pyFlow_Manual_") is not among them.
const std::vector<std::string> EXISTING_MANUAL_PREFIXES = {
    "ApiManual_", "Python_API_Manual_", "UserManual_", "Python_User_Manual_", "FlowManual_",
    "cFlow_Manual_"};

// Matches the whole title exactly and returns a reference into the static table.
const ManualConfig& select_manual_config(std::string_view choice) {
  for (const auto& row : MANUAL_CONFIGS)
    if (row.title == choice) return row;
  // A choice that matches no title, such as an empty one, gets row 1 (the Python API manual), not
  // row 0.
  return MANUAL_CONFIGS[1];
}

}  // namespace brivane::tomewright
