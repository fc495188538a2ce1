// What is still uncovered of a canvas that is painted from the top window down.
#pragma once

#include <cstddef>
#include <vector>

#include "x11/x11_types.h"

namespace pelora {

// Pure; one picture's worth. Coordinates are the canvas's.
class VisibleArea {
  public:
    struct Span {
        int begin;
        int end;
    };

    // All of the canvas is visible.
    void reset(int width, int height);

    // Whether any pixel of the rectangle lies on the canvas.
    bool overlaps(const CaptureRegion& rectangle) const;
    // The part of the rectangle that lies on the canvas.
    CaptureRegion clipped(const CaptureRegion& rectangle) const;
    // Whether any pixel of the rectangle lies on the canvas and is uncovered.
    bool shows(const CaptureRegion& rectangle) const;

    // Calls `paint(row, begin, end)` for every run of uncovered pixels in the rectangle, which is
    // covered afterwards.
    template <typename Paint>
    void cover(const CaptureRegion& rectangle, Paint&& paint) {
        const CaptureRegion inside = clipped(rectangle);
        for (int row = inside.y; row < inside.y + inside.height; ++row) {
            coverRow(rows_[static_cast<size_t>(row)], inside.x, inside.x + inside.width);
            for (const Span& span : taken_) {
                paint(row, span.begin, span.end);
            }
        }
    }

  private:
    // Moves what lies in [begin, end) from the row to taken_.
    void coverRow(std::vector<Span>& row, int begin, int end);

    int width_ = 0;
    int height_ = 0;
    std::vector<std::vector<Span>> rows_;  // uncovered runs, left to right
    std::vector<Span> taken_;
    std::vector<Span> left_;
};

}  // namespace pelora
