/*
 * Serves the page's scheme from the embedded asset table. serve refuses any address outside the
 * page's origin with a permission error, otherwise looks the path up with serve_asset, and
 * finish_with turns the result into a WebKit response with status, content type and headers.
 * register_page_scheme installs serve and marks the scheme secure and CORS-enabled.
 */
#include "shell/scheme.h"

#include <cstring>
#include <string>

#include "shell/gobject.h"
#include "shell/page_policy.h"

namespace mv {
namespace {

void finish_with(WebKitURISchemeRequest* request, const AssetResponse& response) {
  gsize size = response.body.size();
  // g_malloc of zero returns NULL, so an empty body still gets one byte, while g_bytes_new_take is
  // told the real size of zero.
  gpointer data = g_malloc(size ? size : 1);
  if (size) std::memcpy(data, response.body.data(), size);
  GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new_take(data, size));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(answer.get(), response.status,
                                        response.status == 200 ? nullptr : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  // Setting headers replaces all of them, so the content type goes in too;
  // the response takes the headers' one reference.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  // Asset headers go in after Content-Type, so an asset header naming Content-Type replaces it.
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetTable*>(data);
  if (!is_page_uri(webkit_uri_scheme_request_get_uri(request))) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the launcher's page"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  finish_with(request, serve_asset(assets, webkit_uri_scheme_request_get_path(request)));
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kPageScheme);
  // The table's address is passed as user data with no destroy notify, which is why the assets
  // must outlive the context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace mv
