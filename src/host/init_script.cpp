/*
 * Builds the scripts a backend places in the page: the wrapped init script, one envelope's
 * delivery call, and an inline element put just after the opening head tag.
 */
#include "host/init_script.h"

namespace sonaquill {

// Defined in the file generated from bridge_init.js.
extern const std::string_view kBridgeInitScript;

std::string init_script(std::string_view transport_expression) {
  std::string out = "(function (transport) {\n";
  out += kBridgeInitScript;
  out += "\n})(";
  out += transport_expression;
  out += ");\n";
  return out;
}

std::string delivery_script(std::string_view envelope) {
  std::string out = "window.__SONAQUILL_RECEIVE__(";
  out += envelope;
  out += ");";
  return out;
}

std::string inject_into_html(std::string_view html, std::string_view script) {
  std::string element = "<script>";
  // "</script" inside the script would end the element early.
  for (std::size_t i = 0; i < script.size(); ++i) {
    // Only the '<' is changed, giving "<\/script", which a JavaScript string literal still reads
    // as "</script".
    if (script[i] == '<' && script.substr(i + 1, 7) == "/script") {
      element += "<\\";
    } else {
      element += script[i];
    }
  }
  element += "</script>";

  std::string out(html);
  std::size_t head = out.find("<head");
  std::size_t at = head == std::string::npos ? std::string::npos : out.find('>', head);
  // With no "<head ...>" tag, the element is placed before the whole document.
  if (at == std::string::npos) return element + out;
  out.insert(at + 1, element);
  return out;
}

}  // namespace sonaquill
