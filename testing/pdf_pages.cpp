#include "testing/pdf_pages.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

namespace novra::testing {

void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  std::filesystem::create_directories(path.parent_path());
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 500, 300);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const std::string& text : pages) {
    if (!text.empty()) {
      cairo_move_to(cr, 20, 50);
      cairo_show_text(cr, text.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  // Cairo and fontconfig keep their font caches for the process; hand them
  // back so that the leak checker sees only the program's own memory.
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace novra::testing
