// Draws the installer's pictures (bitmaps 129, 131, 133, 136 and 137) into PNG files.
// The PNGs beside this file are its output and are what the program embeds; run it again (on a
// display, e.g. under xvfb-run) only to change a picture:  draw_installer_pictures DIRECTORY
#include <cmath>
#include <cstdio>
#include <functional>

#include <wx/app.h>
#include <wx/brush.h>
#include <wx/pen.h>
#include <wx/graphics.h>
#include <wx/image.h>

namespace {

// Sizes for dialog units of 7 by 13 pixels; the program scales them to its own dialog units.
constexpr int kPictureHeight = 60;
const wxColour kBannerBlue(0, 0, 75);

wxImage TransparentImage(int width, int height) {
    wxImage image(width, height);
    image.InitAlpha();
    unsigned char* alpha = image.GetAlpha();
    std::fill(alpha, alpha + width * height, 0);
    return image;
}

wxImage Draw(int width, int height, const std::function<void(wxGraphicsContext&)>& paint) {
    wxImage image = TransparentImage(width, height);
    {
        wxGraphicsContext* gc = wxGraphicsContext::Create(image);
        gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        paint(*gc);
        delete gc;  // writes the drawing back into the image
    }
    return image;
}

wxFont BannerFont(int pixelHeight, bool bold) {
    wxFontInfo info(wxSize(0, pixelHeight));
    info.Family(wxFONTFAMILY_SWISS).Bold(bold);
    return wxFont(info);
}

// A carton seen from above at an angle, with a disc standing out of its open top. `x`, `y` is the
// top left corner of a square of side `size`.
void DrawBoxWithDisc(wxGraphicsContext& gc, double x, double y, double size) {
    const double s = size / 56.0;
    auto P = [&](double px, double py) { return wxPoint2DDouble(x + px * s, y + py * s); };

    // The disc, behind the front of the carton.
    const wxPoint2DDouble centre = P(30, 20);
    const double radius = 15 * s;
    wxGraphicsGradientStops stops(wxColour(235, 235, 245), wxColour(150, 160, 185));
    stops.Add(wxColour(255, 240, 200), 0.35);
    stops.Add(wxColour(200, 230, 255), 0.6);
    gc.SetBrush(gc.CreateLinearGradientBrush(centre.m_x - radius, centre.m_y - radius,
                                             centre.m_x + radius, centre.m_y + radius, stops));
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(110, 115, 135), std::max(1.0, s))));
    gc.DrawEllipse(centre.m_x - radius, centre.m_y - radius, 2 * radius, 2 * radius);
    gc.SetBrush(wxBrush(wxColour(250, 250, 252)));
    const double hub = 4.5 * s;
    gc.DrawEllipse(centre.m_x - hub, centre.m_y - hub, 2 * hub, 2 * hub);
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.SetPen(
        gc.CreatePen(wxGraphicsPenInfo(wxColour(255, 255, 255, 180), std::max(1.0, 1.2 * s))));
    gc.StrokeLine(centre.m_x - radius * 0.55, centre.m_y - radius * 0.35, centre.m_x - radius * 0.2,
                  centre.m_y - radius * 0.7);

    auto Face = [&](std::initializer_list<wxPoint2DDouble> points, const wxColour& fill) {
        wxGraphicsPath path = gc.CreatePath();
        bool first = true;
        for (const wxPoint2DDouble& p : points) {
            if (first) {
                path.MoveToPoint(p);
                first = false;
            } else {
                path.AddLineToPoint(p);
            }
        }
        path.CloseSubpath();
        gc.SetBrush(wxBrush(fill));
        gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(95, 60, 25), std::max(1.0, s))));
        gc.DrawPath(path);
    };
    // Front and right side of the carton, and its open flaps.
    Face({P(6, 26), P(38, 30), P(38, 54), P(6, 49)}, wxColour(205, 150, 85));
    Face({P(38, 30), P(52, 24), P(52, 47), P(38, 54)}, wxColour(170, 115, 60));
    Face({P(6, 26), P(38, 30), P(30, 38), P(1, 33)}, wxColour(225, 175, 110));
    Face({P(38, 30), P(52, 24), P(55, 31), P(42, 37)}, wxColour(190, 135, 75));
    // A strip of tape down the front.
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(wxColour(240, 215, 160)));
    wxGraphicsPath tape = gc.CreatePath();
    tape.MoveToPoint(P(19, 39));
    tape.AddLineToPoint(P(25, 40));
    tape.AddLineToPoint(P(25, 52.2));
    tape.AddLineToPoint(P(19, 51.2));
    tape.CloseSubpath();
    gc.FillPath(tape);
}

// Bitmap 129: the logo at the right end; the rest is transparent, as text lies over it.
wxImage DrawLogo() {
    const int width = 231;
    // The part that no banner text or busy picture covers is the right 68 pixels; the white runs
    // further left so that no gap shows where dialog units round differently.
    const int whiteArea = 84;
    const int logoArea = 68;
    return Draw(width, kPictureHeight, [&](wxGraphicsContext& gc) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(*wxWHITE_BRUSH);
        gc.DrawRectangle(width - whiteArea, 0, whiteArea, kPictureHeight);
        DrawBoxWithDisc(gc, width - logoArea + 7, 2, 56);
    });
}

// Two banner lines in the banner's own style on white, with a small sign at the left.
wxImage DrawBanner(const wxString& line1, const wxString& line2,
                   const std::function<void(wxGraphicsContext&, double, double)>& sign) {
    const int width = 367;
    return Draw(width, kPictureHeight, [&](wxGraphicsContext& gc) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(*wxWHITE_BRUSH);
        gc.DrawRectangle(0, 0, width, kPictureHeight);
        sign(gc, 8, 14);
        gc.SetFont(BannerFont(16, true), kBannerBlue);
        gc.DrawText(line1, 44, 9);
        gc.SetFont(BannerFont(12, false), kBannerBlue);
        gc.DrawText(line2, 45, 34);
    });
}

// Bitmap 133: setup is at work.
wxImage DrawBusy() {
    return DrawBanner("Setup is carrying out the task below", "Please wait while it completes...",
                      [](wxGraphicsContext& gc, double x, double y) {
                          // An hourglass.
                          gc.SetPen(wxPen(kBannerBlue, 2));
                          gc.StrokeLine(x + 4, y, x + 26, y);
                          gc.StrokeLine(x + 4, y + 32, x + 26, y + 32);
                          wxGraphicsPath glass = gc.CreatePath();
                          glass.MoveToPoint(x + 7, y + 1);
                          glass.AddLineToPoint(x + 23, y + 1);
                          glass.AddCurveToPoint(x + 23, y + 10, x + 16, y + 13, x + 16, y + 16);
                          glass.AddCurveToPoint(x + 16, y + 19, x + 23, y + 22, x + 23, y + 31);
                          glass.AddLineToPoint(x + 7, y + 31);
                          glass.AddCurveToPoint(x + 7, y + 22, x + 14, y + 19, x + 14, y + 16);
                          glass.AddCurveToPoint(x + 14, y + 13, x + 7, y + 10, x + 7, y + 1);
                          glass.CloseSubpath();
                          gc.SetBrush(wxBrush(wxColour(225, 235, 250)));
                          gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(60, 70, 120), 1.5)));
                          gc.DrawPath(glass);
                          wxGraphicsPath sand = gc.CreatePath();
                          sand.MoveToPoint(x + 9, y + 30);
                          sand.AddLineToPoint(x + 21, y + 30);
                          sand.AddLineToPoint(x + 15, y + 22);
                          sand.CloseSubpath();
                          sand.MoveToPoint(x + 10, y + 6);
                          sand.AddLineToPoint(x + 20, y + 6);
                          sand.AddLineToPoint(x + 15, y + 13);
                          sand.CloseSubpath();
                          gc.SetPen(*wxTRANSPARENT_PEN);
                          gc.SetBrush(wxBrush(wxColour(215, 170, 80)));
                          gc.FillPath(sand);
                      });
}

// Bitmap 136: setup is done; what to read is in the list below.
wxImage DrawComplete() {
    return DrawBanner("Setup is complete", "Please see the list below for important information",
                      [](wxGraphicsContext& gc, double x, double y) {
                          // A check mark in a green disc.
                          gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(wxColour(20, 110, 40), 1.5)));
                          gc.SetBrush(gc.CreateRadialGradientBrush(x + 11, y + 10, x + 15, y + 16,
                                                                   18, wxColour(120, 210, 120),
                                                                   wxColour(30, 140, 55)));
                          gc.DrawEllipse(x, y, 32, 32);
                          wxGraphicsPath check = gc.CreatePath();
                          check.MoveToPoint(x + 8, y + 17);
                          check.AddLineToPoint(x + 14, y + 23);
                          check.AddLineToPoint(x + 25, y + 10);
                          gc.SetPen(wxPen(*wxWHITE, 4));
                          gc.StrokePath(check);
                      });
}

// Bitmap 137: setup went through, but a step failed; what failed is in the list below.
wxImage DrawWarning() {
    return DrawBanner("Setup finished with errors", "Please see the list below for what failed",
                      [](wxGraphicsContext& gc, double x, double y) {
                          // An exclamation mark in an amber triangle.
                          wxGraphicsPath triangle = gc.CreatePath();
                          triangle.MoveToPoint(x + 16, y);
                          triangle.AddLineToPoint(x + 33, y + 31);
                          triangle.AddLineToPoint(x - 1, y + 31);
                          triangle.CloseSubpath();
                          gc.SetPen(gc.CreatePen(
                              wxGraphicsPenInfo(wxColour(150, 95, 0), 1.5).Join(wxJOIN_ROUND)));
                          gc.SetBrush(gc.CreateLinearGradientBrush(
                              x, y, x, y + 31, wxColour(255, 215, 90), wxColour(235, 150, 20)));
                          gc.DrawPath(triangle);
                          gc.SetPen(*wxTRANSPARENT_PEN);
                          gc.SetBrush(wxBrush(wxColour(40, 30, 10)));
                          wxGraphicsPath bar = gc.CreatePath();
                          bar.MoveToPoint(x + 14, y + 10);
                          bar.AddLineToPoint(x + 18, y + 10);
                          bar.AddLineToPoint(x + 17.2, y + 22);
                          bar.AddLineToPoint(x + 14.8, y + 22);
                          bar.CloseSubpath();
                          gc.FillPath(bar);
                          gc.DrawEllipse(x + 14, y + 24.5, 4, 4);
                      });
}

// Bitmap 131: the logo and the installer's name on a blue ground, for the about box.
wxImage DrawAboutLogo() {
    const int width = 274;
    const int height = 56;
    return Draw(width, height, [&](wxGraphicsContext& gc) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, width, 0, wxColour(0, 0, 75),
                                                 wxColour(70, 110, 190)));
        gc.DrawRectangle(0, 0, width, height);
        gc.SetBrush(wxBrush(wxColour(255, 255, 255, 235)));
        gc.DrawRoundedRectangle(6, 3, 52, 50, 6);
        DrawBoxWithDisc(gc, 8, 3, 48);
        gc.SetFont(BannerFont(26, true), *wxWHITE);
        gc.DrawText("QZ Installer", 72, 6);
        gc.SetFont(BannerFont(11, false), wxColour(210, 225, 255));
        gc.DrawText("Setup for the QZ System", 74, 36);
    });
}

class DrawPicturesApp : public wxApp {
  public:
    bool OnInit() override {
        wxInitAllImageHandlers();
        const wxString directory = argc > 1 ? argv[1] : wxString(".");
        const struct {
            int number;
            wxImage image;
        } pictures[] = {{129, DrawLogo()},
                        {131, DrawAboutLogo()},
                        {133, DrawBusy()},
                        {136, DrawComplete()},
                        {137, DrawWarning()}};
        for (const auto& picture : pictures) {
            const wxString path = wxString::Format("%s/%d.png", directory, picture.number);
            if (!picture.image.SaveFile(path, wxBITMAP_TYPE_PNG)) {
                std::fprintf(stderr, "cannot write %s\n",
                             static_cast<const char*>(path.utf8_str()));
                exitCode_ = 1;
            }
        }
        return true;
    }
    int OnRun() override { return exitCode_; }

  private:
    int exitCode_ = 0;
};

}  // namespace

wxIMPLEMENT_APP(DrawPicturesApp);
