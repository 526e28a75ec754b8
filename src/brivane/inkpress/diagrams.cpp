// Mermaid and WaveDrom code listings turned into the elements their page scripts draw.
#include <exception>
#include <new>
#include <string>

#include "brivane/inkpress.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

std::string replace_matches(std::string_view text, const std::vector<support::Regex::Match>& ms,
                            const std::function<std::string(const support::Regex::Match&)>& fn) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (const auto& m : ms) {
    out.append(text.substr(i, m.start() - i));
    out += fn(m);
    i = m.end();
  }
  out.append(text.substr(i));
  return out;
}

std::string process_mermaid_charts(std::string html_body) {
  try {
    // The language name alone is a rarer string to look for than the whole opening tags.
    if (support::find_text(html_body, "language-mermaid") == std::string::npos ||
        support::find_text(html_body, "<pre><code class=\"language-mermaid\">") == std::string::npos)
      return html_body;
    static const support::Regex re(R"(<pre><code class="language-mermaid">([\s\S]*?)</code></pre>)");
    auto ms = re.finditer(html_body);
    if (ms.empty()) return html_body;
    log().info("✅ 發現 " + std::to_string(ms.size()) + " 個 Mermaid 區塊進行轉換。");
    return replace_matches(html_body, ms, [](const support::Regex::Match& m) {
      return "<div class=\"mermaid\">" + html_unescape(m.group_view(1)) + "</div>";
    });
  } catch (const std::bad_alloc&) {
    throw;  // not the step's fault: the page fails, rather than go on without the step
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ Mermaid 轉換出錯: ") + e.what());
    return html_body;
  }
}

std::string process_wavedrom_charts(std::string html_body) {
  try {
    std::vector<support::Regex::Match> ms;
    if (support::find_text(html_body, "language-wavedrom") != std::string::npos &&
        support::find_text(html_body, "<pre><code class=\"language-wavedrom\">") !=
            std::string::npos) {
      static const support::Regex re(
          R"(<pre><code class="language-wavedrom">([\s\S]*?)</code></pre>)");
      ms = re.finditer(html_body);
    }
    if (ms.empty()) {
      log().debug("🔍 未在 HTML 中找到 WaveDrom 區塊");
      return html_body;
    }
    log().info("✅ 發現 " + std::to_string(ms.size()) + " 個 WaveDrom 區塊進行轉換。");
    return replace_matches(html_body, ms, [](const support::Regex::Match& m) {
      std::string text = html_unescape(m.group_view(1));
      std::u32string chars = support::to_u32(text);
      std::string head = support::from_u32(std::u32string_view(chars).substr(0, 100));
      log().debug("🔍 正在處理 WaveDrom 內容 (前 100 字): " + head + "...");
      return "<script type=\"WaveDrom\">" + text + "</script>";
    });
  } catch (const std::bad_alloc&) {
    throw;  // not the step's fault: the page fails, rather than go on without the step
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ WaveDrom 轉換出錯: ") + e.what());
    return html_body;
  }
}

}  // namespace brivane::inkpress
