// Saves the display's whole screen as a PNG file: screen-grab OUTPUT.png. For pictures of
// the running program where imagemagick's import is not installed.
#include <gdk/gdk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screen-grab OUTPUT.png\n");
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "screen-grab: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!pixels || !gdk_pixbuf_save(pixels, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "screen-grab: %s\n", error ? error->message : "the screen could not be read");
    return 1;
  }
  g_object_unref(pixels);
  return 0;
}
