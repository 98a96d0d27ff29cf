#pragma once

#include <string>
#include <string_view>

namespace sonaquill {

// The init script (bridge_init.js, embedded at build time) wrapped around a backend's
// transport: `transport_expression` is a JavaScript expression giving an object with
// post(text, receive, fail) and optionally start(receive); see bridge_init.js. The result
// must run before any script of the page.
std::string init_script(std::string_view transport_expression);

// A script that hands one host-to-page envelope to the init script, for backends that
// deliver by evaluating script in the page.
std::string delivery_script(std::string_view envelope);

// The init script as an inline element for the start of an HTML page's <head>: classic
// inline scripts run before the page's module scripts, which are deferred.
std::string inject_into_html(std::string_view html, std::string_view script);

}  // namespace sonaquill
