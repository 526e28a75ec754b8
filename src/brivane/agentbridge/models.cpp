// Model names: the agent's model identifiers and the display names they are handed over as.
#include "brivane/agentbridge.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

namespace {

constexpr const char* kFallbackModel = "Gemini 3.5 Flash (Medium)";

struct ModelRow {
  const char* id;
  const char* display;
};
constexpr ModelRow kModelMap[] = {
    {"gemini-3.5-flash-m", "Gemini 3.5 Flash (Medium)"},
    {"gemini-3.5-flash-l", "Gemini 3.5 Flash (Low)"},
    {"gemini-3.5-flash-h", "Gemini 3.5 Flash (High)"},
    {"gemini-3.1-pro-l", "Gemini 3.1 Pro (Low)"},
    {"gemini-3.1-pro-h", "Gemini 3.1 Pro (High)"},
    {"claude-sonnet-4.6-t", "Claude Sonnet 4.6 (Thinking)"},
    {"claude-opus-4.6-t", "Claude Opus 4.6 (Thinking)"},
    {"gpt-oss-120b-m", "GPT-OSS 120B (Medium)"},
};

// One name, whatever it holds: an empty text or blanks are an unknown name like any other.
std::string resolve_single(std::string_view name) {
  const std::string cleaned = support::lower(support::strip(name));
  for (const auto& row : kModelMap)
    if (cleaned == row.id) return row.display;
  for (const auto& row : kModelMap)
    if (cleaned == support::lower(support::strip(row.display))) return row.display;
  log().warning("⚠️ 無法識別的模型名稱：'" + std::string(name) + "'，已自動變更為 '" +
                kFallbackModel + "'");
  return kFallbackModel;
}

}  // namespace

std::string model_display_name(std::string_view name) {
  // An empty text is an empty value: it comes back as it is, without a warning.
  if (name.empty()) return std::string();
  return resolve_single(name);
}

support::Value resolve_model_name(const support::Value& model) {
  if (!model.truthy()) return model;
  if (model.is_list()) {
    support::List out;
    out.reserve(model.as_list().size());
    for (const auto& item : model.as_list())
      out.push_back(item.is_str() ? support::Value(resolve_single(item.as_str())) : item);
    return support::Value(std::move(out));
  }
  if (model.is_str()) return support::Value(model_display_name(model.as_str()));
  return model;
}

}  // namespace brivane::agentbridge
