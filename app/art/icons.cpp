/*
 * Draws all of the program's pictures in code. Each public function gives Render a lambda that
 * paints through a Painter in a fixed 32 x 32 space, and Render turns the result into a bitmap
 * with a transparent background at the requested size. Shared helpers such as Page, Folder,
 * Envelope and Arrow build the shapes that repeat, and the file-level colours keep them
 * consistent. The fill and outline that Fill sets stay in force for every later Rect, Circle and
 * Poly call, but Line and Polyline replace the pen. The image-list fillers add one bitmap per
 * index in ascending order, so a list position equals the picture's index.
 */
#include "app/art/icons.h"

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/pen.h>
#include <wx/image.h>

#include <functional>
#include <memory>

namespace art {
namespace {

// Draws in a 32 x 32 space scaled to the bitmap's size.
class Painter {
 public:
  explicit Painter(wxImage& image) : m_gc(wxGraphicsContext::Create(image)) {
    m_gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const double scale = image.GetWidth() / 32.0;
    m_gc->Scale(scale, scale);
  }

  // The brush and pen stay set until the next Fill. An invalid colour such as wxNullColour gives a
  // transparent pen, so the shape has no outline. Line and Polyline replace this pen, so a shape
  // drawn after them without a new Fill is outlined with the last line's colour and width.
  void Fill(const wxColour& fill, const wxColour& line) {
    m_gc->SetBrush(wxBrush(fill));
    m_gc->SetPen(line.IsOk() ? wxPen(line, 1) : *wxTRANSPARENT_PEN);
  }
  void Rect(double x, double y, double w, double h, double radius = 0) {
    wxGraphicsPath path = m_gc->CreatePath();
    if (radius > 0)
      path.AddRoundedRectangle(x, y, w, h, radius);
    else
      path.AddRectangle(x, y, w, h);
    Draw(path);
  }
  void Circle(double cx, double cy, double r) {
    wxGraphicsPath path = m_gc->CreatePath();
    path.AddCircle(cx, cy, r);
    Draw(path);
  }
  // The first point starts the path and each later point adds a straight edge. CloseSubpath then
  // joins the last point back to the first, so callers list each corner only once.
  void Poly(std::initializer_list<wxPoint2DDouble> pts) {
    wxGraphicsPath path = m_gc->CreatePath();
    bool first = true;
    for (const auto& p : pts) {
      if (first)
        path.MoveToPoint(p);
      else
        path.AddLineToPoint(p);
      first = false;
    }
    path.CloseSubpath();
    Draw(path);
  }
  void Line(double x1, double y1, double x2, double y2, const wxColour& colour, double width) {
    // Round caps and joins keep short, thick strokes from showing square ends at small sizes.
    m_gc->SetPen(m_gc->CreatePen(wxGraphicsPenInfo(colour).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND)));
    m_gc->StrokeLine(x1, y1, x2, y2);
  }
  void Polyline(std::initializer_list<wxPoint2DDouble> pts, const wxColour& colour, double width) {
    m_gc->SetPen(m_gc->CreatePen(wxGraphicsPenInfo(colour).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND)));
    // StrokeLines takes a count and a pointer, so the initializer list is first copied into a
    // vector.
    std::vector<wxPoint2DDouble> v(pts);
    m_gc->StrokeLines(v.size(), v.data());
  }
  // The text is centred on (cx, cy) by subtracting half of its measured width and height from the
  // centre.
  void Text(const wxString& text, double cx, double cy, double height, const wxColour& colour, bool bold = true) {
    wxFont font(wxFontInfo(height).Family(wxFONTFAMILY_SWISS).Bold(bold));
    m_gc->SetFont(font, colour);
    double w, h;
    m_gc->GetTextExtent(text, &w, &h);
    m_gc->DrawText(text, cx - w / 2, cy - h / 2);
  }

 private:
  // The fill goes first so that the outline lies on top of it and is not covered.
  void Draw(const wxGraphicsPath& path) {
    m_gc->FillPath(path);
    m_gc->StrokePath(path);
  }
  // When the Painter is destroyed, the context is destroyed with it, and wxWidgets writes the
  // drawing back into the wxImage at that point.
  std::unique_ptr<wxGraphicsContext> m_gc;
};

const wxColour kOutline(90, 90, 90);
const wxColour kPaper(255, 255, 255);
const wxColour kFolder(240, 200, 90);
const wxColour kFolderDark(200, 150, 40);
const wxColour kBlue(40, 110, 200);
const wxColour kGreen(40, 160, 70);
const wxColour kRed(210, 50, 40);

wxBitmap Render(int size, const std::function<void(Painter&)>& draw) {
  // A new image has no alpha channel. InitAlpha adds one, and setting all size * size alpha bytes
  // to zero leaves every pixel the lambda does not paint fully transparent.
  wxImage image(size, size);
  image.InitAlpha();
  std::fill(image.GetAlpha(), image.GetAlpha() + size * size, 0);
  {
    Painter p(image);
    draw(p);
  }
  return wxBitmap(image);
}

// This draws a sheet whose top-right corner is cut 7 units each way, then a grey fold triangle
// over the cut. For Page(p, 5, 2, 20, 26) the cut runs from (18, 2) to (25, 9).
void Page(Painter& p, double x, double y, double w, double h) {
  p.Fill(kPaper, kOutline);
  p.Poly({{x, y}, {x + w - 7, y}, {x + w, y + 7}, {x + w, y + h}, {x, y + h}});
  p.Fill(wxColour(220, 220, 220), kOutline);
  p.Poly({{x + w - 7, y}, {x + w - 7, y + 7}, {x + w, y + 7}});
}
// This draws n grey horizontal strokes, each gap units below the one before. For example,
// TextLines(p, 7, 9, 14, 3, 4) draws lines at y 9, 13 and 17, running from x 7 to x 21.
void TextLines(Painter& p, double x, double y, double w, int n, double gap = 4) {
  for (int i = 0; i < n; ++i) p.Line(x, y + i * gap, x + w, y + i * gap, wxColour(150, 150, 160), 1.5);
}
// The folder uses fixed coordinates. The darker tab is drawn first, and the body, which starts at
// y 11, covers its lower part.
void Folder(Painter& p, const wxColour& body = kFolder) {
  p.Fill(kFolderDark, kOutline);
  p.Poly({{3, 7}, {12, 7}, {15, 10}, {29, 10}, {29, 14}, {3, 14}});
  p.Fill(body, kOutline);
  p.Rect(3, 11, 26, 17, 2);
}
void Envelope(Painter& p, double x, double y, double w, double h) {
  p.Fill(kPaper, kOutline);
  p.Rect(x, y, w, h, 1);
  // The flap runs from both top corners to the middle at 60% of the height.
  p.Polyline({{x + 1, y + 1}, {x + w / 2, y + h * 0.6}, {x + w - 1, y + 1}}, kOutline, 1.2);
}
// This draws a shaft and then a triangular head built from the unit direction (ux, uy). The tip
// sits 4 units past the end point, and the two back corners sit 5 units to either side and 2 units
// back. For Arrow(p, 28, 6, 28, 22), u = (0, 1), the tip is (28, 26) and the corners are (23, 20)
// and (33, 20).
void Arrow(Painter& p, double x1, double y1, double x2, double y2, const wxColour& colour) {
  p.Line(x1, y1, x2, y2, colour, 3.5);
  const double dx = x2 - x1, dy = y2 - y1;
  const double len = std::sqrt(dx * dx + dy * dy);
  const double ux = dx / len, uy = dy / len;
  p.Fill(colour, wxNullColour);
  p.Poly({{x2 + ux * 4, y2 + uy * 4},
          {x2 - uy * 5 - ux * 2, y2 + ux * 5 - uy * 2},
          {x2 + uy * 5 - ux * 2, y2 - ux * 5 - uy * 2}});
}
// The handle is drawn before the lens so that the lens covers its inner end. The lens colour has
// alpha 220, so what lies behind it shows through slightly.
void Magnifier(Painter& p, double cx, double cy, double r) {
  p.Line(cx + r * 0.7, cy + r * 0.7, cx + r * 1.8, cy + r * 1.8, wxColour(80, 60, 40), 4);
  p.Fill(wxColour(200, 230, 255, 220), kOutline);
  p.Circle(cx, cy, r);
}
void Octagon(Painter& p, double cx, double cy, double r) {
  // The factor 0.414 is about √2 − 1, which makes the eight sides roughly equal. For r = 13, a is
  // about 5.4.
  const double a = r * 0.414;
  p.Fill(kRed, wxColour(140, 20, 20));
  p.Poly({{cx - a, cy - r},
          {cx + a, cy - r},
          {cx + r, cy - a},
          {cx + r, cy + a},
          {cx + a, cy + r},
          {cx - a, cy + r},
          {cx - r, cy + a},
          {cx - r, cy - a}});
}
// The outline spans 10 by 20 units, multiplied by s. With s = 1.2 at (3, 4), the bolt covers x 3
// to 15 and y 4 to 28.
void Bolt(Painter& p, double x, double y, double s, const wxColour& colour) {
  p.Fill(colour, wxColour(150, 110, 0));
  p.Poly({{x + 6 * s, y},
          {x, y + 11 * s},
          {x + 5 * s, y + 11 * s},
          {x + 2 * s, y + 20 * s},
          {x + 10 * s, y + 7 * s},
          {x + 5 * s, y + 7 * s},
          {x + 9 * s, y}});
}
void Badge(Painter& p, const wxString& glyph, const wxColour& colour) {
  // A lightness of 70 is below 100, so the outline is a darker shade of the fill.
  p.Fill(colour, colour.ChangeLightness(70));
  p.Circle(16, 16, 13);
  p.Text(glyph, 16, 16, 16, *wxWHITE);
}
// This draws the orange body first and then the dark tip at its lower-left end.
void Pencil(Painter& p) {
  p.Line(14, 26, 28, 12, wxColour(230, 160, 30), 4);
  p.Line(12, 28, 14, 26, wxColour(60, 60, 60), 3);
}

}  // namespace

// Any value with no case, including kRibbonImageCount, matches default and draws nothing, which
// yields a fully transparent bitmap.
wxBitmap RibbonIcon(RibbonImage image, int size) {
  return Render(size, [image](Painter& p) {
    switch (image) {
      case kOpenPst:
        Page(p, 5, 2, 20, 26);
        p.Fill(kBlue, wxNullColour);
        p.Rect(8, 9, 14, 7, 1);
        // The label is centred at y 12.5, the middle of the blue band, which runs from y 9 to y
        // 16.
        p.Text("PST", 15, 12.5, 5, *wxWHITE);
        Arrow(p, 14, 27, 25, 20, kGreen);
        break;
      case kStop:
        Octagon(p, 16, 16, 13);
        p.Line(9, 16, 23, 16, *wxWHITE, 4);
        break;
      case kSaveFolder:
        Folder(p);
        Envelope(p, 9, 15, 14, 9);
        break;
      case kSearchMail:
        Envelope(p, 2, 4, 22, 15);
        Magnifier(p, 18, 18, 6);
        break;
      case kExportHtml:
        Page(p, 4, 2, 22, 28);
        p.Text("</>", 15, 17, 8, wxColour(210, 90, 20));
        break;
      case kSaveLog:
        p.Fill(wxColour(70, 70, 80), kOutline);
        p.Rect(3, 4, 26, 19, 2);
        p.Fill(wxColour(20, 40, 30), wxNullColour);
        p.Rect(5, 6, 22, 15);
        TextLines(p, 7, 9, 14, 3, 4);
        p.Fill(wxColour(120, 120, 130), kOutline);
        p.Rect(12, 23, 8, 3);
        p.Rect(8, 26, 16, 3, 1);
        break;
      case kSnapshotLoad:
        Bolt(p, 3, 4, 1.2, wxColour(250, 200, 30));
        Arrow(p, 28, 6, 28, 22, kGreen);
        break;
      case kSnapshotSave:
        Bolt(p, 3, 4, 1.2, wxColour(250, 200, 30));
        Bolt(p, 17, 8, 0.8, wxColour(250, 170, 30));
        break;
      case kHelp: Badge(p, "?", kBlue); break;
      case kAbout: Badge(p, "i", wxColour(30, 140, 200)); break;
      default: break;
    }
  });
}

// As with RibbonIcon, a value with no case gives an empty, transparent bitmap.
wxBitmap FolderIcon(FolderImage image, int size) {
  return Render(size, [image](Painter& p) {
    switch (image) {
      case kFolderPst:
        p.Fill(wxColour(70, 120, 200), kOutline);
        p.Rect(4, 5, 24, 22, 3);
        p.Text("P", 16, 16, 16, *wxWHITE);
        break;
      case kFolderCalendar:
        p.Fill(kPaper, kOutline);
        p.Rect(3, 5, 26, 24, 2);
        p.Fill(kRed, wxNullColour);
        p.Rect(3.5, 5.5, 25, 7);
        // This makes a grid of 3 rows by 4 columns of 4 x 3 day blocks, at x 6, 12, 18 and 24 and
        // y 15, 19.5 and 24.
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 4; ++c) {
            p.Fill(wxColour(150, 150, 160), wxNullColour);
            p.Rect(6 + c * 6, 15 + r * 4.5, 4, 3);
          }
        break;
      case kFolderDrafts:
        Folder(p);
        Pencil(p);
        break;
      case kFolderInbox:
        Folder(p);
        Envelope(p, 8, 15, 16, 10);
        break;
      case kFolderJournal:
        p.Fill(wxColour(150, 80, 160), kOutline);
        p.Rect(5, 3, 20, 26, 2);
        p.Fill(kPaper, kOutline);
        p.Circle(21, 21, 8);
        p.Polyline({{21, 16}, {21, 21}, {25, 23}}, kOutline, 1.8);
        break;
      case kFolderNote:
        p.Fill(wxColour(255, 235, 120), kOutline);
        p.Poly({{4, 4}, {28, 4}, {28, 21}, {21, 28}, {4, 28}});
        p.Fill(wxColour(230, 200, 80), kOutline);
        p.Poly({{28, 21}, {21, 21}, {21, 28}});
        break;
      case kFolderOutbox:
        Folder(p);
        Arrow(p, 9, 22, 23, 15, kBlue);
        break;
      case kFolderSent:
        Folder(p);
        Envelope(p, 8, 15, 16, 10);
        Arrow(p, 16, 27, 28, 20, kGreen);
        break;
      case kFolderTasks:
        p.Fill(wxColour(180, 140, 90), kOutline);
        p.Rect(5, 4, 22, 26, 2);
        p.Fill(kPaper, wxNullColour);
        p.Rect(8, 8, 16, 19);
        p.Polyline({{10, 17}, {14, 22}, {22, 11}}, kGreen, 3);
        break;
      case kFolderCup:
        p.Fill(kPaper, kOutline);
        p.Rect(6, 9, 16, 18, 3);
        p.Polyline({{22, 13}, {27, 14}, {27, 20}, {22, 22}}, kOutline, 2);
        break;
      case kFolderPlain: Folder(p); break;
      case kFolderContacts:
        p.Fill(kPaper, kOutline);
        p.Rect(2, 6, 28, 20, 2);
        p.Fill(kBlue, wxNullColour);
        p.Circle(10, 14, 4);
        p.Rect(5, 19, 10, 5, 2);
        TextLines(p, 17, 12, 10, 3, 4);
        break;
      case kFolderGreenArrow:
        Folder(p);
        Arrow(p, 9, 20, 23, 20, kGreen);
        break;
      case kFolderNotePencil:
        Page(p, 4, 3, 20, 26);
        TextLines(p, 7, 11, 12, 3, 5);
        Pencil(p);
        break;
      case kFolderJunk:
        Folder(p);
        // This is a smaller octagon than the stop icon's, centred low and to the right so the
        // folder's tab stays visible.
        Octagon(p, 20, 20, 8);
        p.Line(16, 20, 24, 20, *wxWHITE, 2.5);
        break;
      case kFolderSearch: Magnifier(p, 13, 13, 9); break;
      case kFolderDeleted:
        p.Fill(wxColour(150, 170, 190), kOutline);
        p.Poly({{7, 9}, {25, 9}, {23, 29}, {9, 29}});
        p.Fill(wxColour(120, 140, 160), kOutline);
        p.Rect(5, 5, 22, 4, 1);
        p.Line(12, 13, 12, 25, kOutline, 1.5);
        p.Line(16, 13, 16, 25, kOutline, 1.5);
        p.Line(20, 13, 20, 25, kOutline, 1.5);
        break;
      case kFolderRss:
        p.Fill(wxColour(240, 130, 30), wxNullColour);
        p.Rect(3, 3, 26, 26, 5);
        p.Fill(*wxWHITE, wxNullColour);
        p.Circle(10, 22, 2.5);
        p.Polyline({{8, 15}, {12, 15.5}, {16, 19}, {17, 24}}, *wxWHITE, 3);
        p.Polyline({{8, 8}, {15, 9}, {22, 15}, {24, 24}}, *wxWHITE, 3);
        break;
      default: break;
    }
  });
}

void FillFolderImages(wxImageList& list) {
  // Each image is 16 x 16, with a mask, sized for kFolderImageCount entries. Adding them in order
  // makes each list index equal its FolderImage value.
  list.Create(16, 16, true, kFolderImageCount);
  for (int i = 0; i < kFolderImageCount; ++i) list.Add(FolderIcon(static_cast<FolderImage>(i), 16));
}

wxBitmap AppButtonIcon(int size) {
  return Render(size, [](Painter& p) {
    p.Fill(wxColour(40, 90, 170), wxColour(20, 50, 110));
    p.Circle(16, 16, 14);
    Envelope(p, 8, 10, 16, 12);
  });
}

wxBitmap FileIcon(int size) {
  return Render(size, [](Painter& p) {
    Page(p, 6, 2, 20, 28);
    TextLines(p, 9, 12, 12, 4, 4);
  });
}

// The log icon is the ribbon's save-log picture at the requested size.
wxBitmap LogIcon(int size) { return RibbonIcon(kSaveLog, size); }

wxBitmap ViewerIcon(int size) {
  return Render(size, [](Painter& p) { Envelope(p, 3, 7, 26, 18); });
}

// Cells are matched by range in order, and the first match returns. Cells 6, 21, 50 to 52, 55 and
// 57, and any value above 58, reach the default case and stay transparent. Cells 5 and below,
// including negative values, get the task sheet.
wxBitmap GridCellIcon(int cell, int size) {
  return Render(size, [cell](Painter& p) {
    if (cell <= 5) {  // tasks: a ticked sheet, with a mark for the request's state
      Page(p, 5, 3, 22, 26);
      p.Polyline({{9, 16}, {14, 22}, {24, 9}}, kGreen, 3);
      if (cell == 3) p.Line(18, 18, 26, 26, kRed, 3);
      if (cell == 1 || cell == 2 || cell == 5) Arrow(p, 20, 27, 28, 19, kBlue);
      return;
    }
    if (cell == 7) {  // sticky note
      p.Fill(wxColour(250, 235, 120), kOutline);
      p.Rect(4, 4, 24, 24, 2);
      TextLines(p, 8, 12, 16, 3, 5);
      return;
    }
    if (cell == 8) {  // journal
      p.Fill(wxColour(120, 90, 170), kOutline);
      p.Rect(6, 3, 20, 26, 2);
      p.Line(10, 3, 10, 29, wxColour(70, 50, 110), 2);
      return;
    }
    if (cell == 9 || cell == 10) {  // distribution list (two people), contact card
      if (cell == 10) {
        p.Fill(kPaper, kOutline);
        p.Rect(3, 6, 26, 20, 2);
      }
      // Cell 9 draws two figures at x 11 and 21. Cell 10 draws one figure at x 12, with text lines
      // to its right.
      const int people = cell == 9 ? 2 : 1;
      for (int i = 0; i < people; ++i) {
        const double x = cell == 9 ? 11 + i * 10 : 12;
        p.Fill(wxColour(230, 180, 140), kOutline);
        p.Circle(x, 12, 4.5);
        p.Fill(cell == 9 ? kBlue : kGreen, kOutline);
        p.Rect(x - 6, 18, 12, 8, 3);
      }
      if (cell == 10) TextLines(p, 20, 13, 6, 3, 4);
      return;
    }
    if (cell >= 11 && cell <= 20) {  // calendar and meeting pictures
      p.Fill(kPaper, kOutline);
      p.Rect(4, 6, 24, 22, 2);
      // The day blocks below are drawn without a new Fill, so they share the header band's colour:
      // red for cell 18, blue for the others.
      p.Fill(cell == 18 ? kRed : kBlue, wxNullColour);
      p.Rect(4, 6, 24, 6, 2);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) p.Rect(8 + c * 7, 15 + r * 6, 4, 3);
      if (cell == 15) p.Polyline({{18, 24}, {21, 27}, {28, 20}}, kGreen, 3);
      if (cell == 16) p.Line(19, 20, 27, 28, kRed, 3);
      if (cell == 14) p.Text("?", 23, 23, 12, kRed);
      return;
    }
    if (cell >= 22 && cell <= 49) {  // envelopes, tinted per kind
      Envelope(p, 3, 7, 26, 18);
      // Each channel is a fixed base plus a remainder. For cell 22 the tint is (194, 196, 112).
      // Each channel is at most 229, so it fits in an unsigned char.
      const wxColour tint = wxColour(static_cast<unsigned char>(60 + (cell * 37) % 170),
                                     static_cast<unsigned char>(80 + (cell * 53) % 150),
                                     static_cast<unsigned char>(90 + (cell * 71) % 140));
      // Cell 49 gets an orange square instead of the tinted dot, and cells 38 and 46 get no mark
      // at all.
      if (cell == 49) {
        p.Fill(wxColour(240, 140, 30), wxNullColour);
        p.Rect(17, 15, 12, 12, 2);
      } else if (cell != 38 && cell != 46) {
        p.Fill(tint, wxNullColour);
        p.Circle(25, 23, 5);
      }
      return;
    }
    switch (cell) {
      case 53: Arrow(p, 16, 27, 16, 8, kRed); return;   // high importance
      case 54: Arrow(p, 16, 6, 16, 24, kBlue); return;  // normal importance
      case 56:                                          // paper clip
        p.Polyline({{20, 8}, {20, 24}, {15, 28}, {11, 24}, {11, 10}, {14, 6}, {17, 10}, {17, 22}},
                   wxColour(90, 90, 100), 2.5);
        return;
      case 58: p.Line(9, 16, 23, 16, wxColour(130, 130, 130), 3); return;  // other importance
      default: return;                                                     // cells the grid does not use stay empty
    }
  });
}

void FillGridCellImages(wxImageList& list) {
  // There are kGridCellImageCount entries of 16 pixels. List index i holds GridCellIcon(i), which
  // is how the grid's item types and importance marks refer to them.
  list.Create(16, 16, true, kGridCellImageCount);
  for (int i = 0; i < kGridCellImageCount; ++i) list.Add(GridCellIcon(i, 16));
}

void FillGridHeaderImages(wxImageList& list) {
  // The header strip is 12 x 13, which is not square. Painter scales by width only, so each
  // picture is drawn square at 24 pixels and then resized to 12 x 13.
  list.Create(12, 13, true, 4);
  for (int i = 0; i < 4; ++i) {
    wxBitmap cell = Render(24, [i](Painter& p) {
      switch (i) {
        case 0: Page(p, 6, 2, 20, 28); break;
        // The exclamation mark is 26 units tall so that it still reads after being shrunk to half
        // size.
        case 1: p.Text("!", 16, 16, 26, kRed); break;
        case 2:
          p.Polyline({{20, 6}, {20, 24}, {15, 28}, {11, 24}, {11, 10}, {14, 6}, {17, 10}, {17, 22}},
                     wxColour(70, 70, 80), 3);
          break;
        default:
          p.Fill(kRed, kOutline);
          p.Poly({{8, 4}, {26, 10}, {8, 16}});
          p.Line(8, 4, 8, 30, kOutline, 2);
          break;
      }
    });
    // High-quality resampling keeps the thin strokes from breaking up when the picture is reduced
    // by half.
    wxImage image = cell.ConvertToImage().Scale(12, 13, wxIMAGE_QUALITY_HIGH);
    list.Add(wxBitmap(image));
  }
}

wxBitmap InfoIcon(int size) {
  return Render(size, [](Painter& p) { Badge(p, "i", kBlue); });
}

wxBitmap MagnifierIcon(int size) {
  return Render(size, [](Painter& p) { Magnifier(p, 13, 13, 8); });
}

wxBitmap StopIcon(int size, bool hot) {
  return Render(size, [hot](Painter& p) {
    // The hot state only enlarges the octagon, from radius 12 to 14, while the white bar stays the
    // same size.
    Octagon(p, 16, 16, hot ? 14 : 12);
    p.Fill(*wxWHITE, wxNullColour);
    p.Rect(10, 14, 12, 4);
  });
}

}  // namespace art
