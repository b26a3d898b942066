#include "shell/main_window.h"

#include <string>
#include <utility>

namespace shell {
namespace {

void free_filter(gpointer data, GClosure*) {
  delete static_cast<NavigationFilter*>(data);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool allowed = (*static_cast<NavigationFilter*>(data))(uri == nullptr ? "" : uri);
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's process may die under the window (a crash of its renderer, the memory limit): the
// view would stay blank until the application is restarted, so the page is loaded again, at most
// once in ten seconds so that a page that kills its process on load does not loop.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  constexpr gint64 kMinimumGapUs = 10 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), "zelto-last-reload"));
  if (last != nullptr && now - *last < kMinimumGapUs) return;
  auto* stamp = g_new(gint64, 1);
  *stamp = now;
  g_object_set_data_full(G_OBJECT(view), "zelto-last-reload", stamp, g_free);
  webkit_web_view_reload(view);
}

WebKitWebView* new_web_view(WebKitWebContext* context, NavigationFilter filter) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, user_agent().c_str());
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy),
                        new NavigationFilter(std::move(filter)), free_filter, GConnectFlags(0));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

void apply_entry(GtkWindow* window, const config::WindowEntry& entry) {
  gtk_window_set_title(window, entry.title.c_str());
  gtk_window_set_default_size(window, entry.width, entry.height);
  GdkGeometry limits{};
  limits.min_width = entry.min_width;
  limits.min_height = entry.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, entry.resizable);
  gtk_window_set_deletable(window, entry.closable);
  gtk_window_set_decorated(window, entry.decorations);
  gtk_window_set_keep_above(window, entry.always_on_top);
  gtk_window_set_accept_focus(window, entry.focus);
  if (entry.maximized) gtk_window_maximize(window);
  if (entry.fullscreen) gtk_window_fullscreen(window);
}

}  // namespace

std::string user_agent() {
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/141.0.0.0 Safari/537.36 Edg/141.0.0.0 " +
         config::user_agent_product();
}

MainWindow create_main_window(const config::WindowEntry& entry, WebKitWebContext* context,
                              GtkWidget* menu_bar, NavigationFilter filter) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_entry(window, entry);

  WebKitWebView* view = new_web_view(context, std::move(filter));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  webkit_web_view_load_uri(view, entry.url.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (entry.visible) gtk_widget_show_all(GTK_WIDGET(window));
  return {window, view};
}

}  // namespace shell
