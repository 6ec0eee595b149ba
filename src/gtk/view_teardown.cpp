#include "gtk/view_teardown.h"

#include <vector>

namespace mivon::platform::gtk {

namespace {

void collect_text_views(GtkWidget* child, gpointer into) {
  if (GTK_IS_TEXT_VIEW(child)) static_cast<std::vector<GtkWidget*>*>(into)->push_back(child);
}

}  // namespace

void free_hidden_widgets(WebKitWebView* view) {
  // Collected first: a child removed while the view walks its children would end the walk early.
  std::vector<GtkWidget*> hidden;
  gtk_container_forall(GTK_CONTAINER(view), collect_text_views, &hidden);
  for (GtkWidget* child : hidden) gtk_container_remove(GTK_CONTAINER(view), child);
}

}  // namespace mivon::platform::gtk
