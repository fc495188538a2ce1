#include "x11/visible_area.h"

#include <algorithm>

namespace pelora {

void VisibleArea::reset(int width, int height) {
    width_ = width;
    height_ = height;
    rows_.resize(static_cast<size_t>(height));
    for (std::vector<Span>& row : rows_) {
        row.assign(1, {0, width});
    }
}

CaptureRegion VisibleArea::clipped(const CaptureRegion& rectangle) const {
    const int left = std::max(0, rectangle.x);
    const int top = std::max(0, rectangle.y);
    const int right = std::min(width_, rectangle.x + rectangle.width);
    const int bottom = std::min(height_, rectangle.y + rectangle.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

bool VisibleArea::overlaps(const CaptureRegion& rectangle) const {
    const CaptureRegion inside = clipped(rectangle);
    return inside.width > 0 && inside.height > 0;
}

bool VisibleArea::shows(const CaptureRegion& rectangle) const {
    const CaptureRegion inside = clipped(rectangle);
    if (inside.width == 0) {
        return false;
    }
    const auto first = rows_.begin() + inside.y;
    return std::any_of(first, first + inside.height, [&](const std::vector<Span>& row) {
        return std::any_of(row.begin(), row.end(), [&](const Span& span) {
            return span.begin < inside.x + inside.width && span.end > inside.x;
        });
    });
}

void VisibleArea::coverRow(std::vector<Span>& row, int begin, int end) {
    taken_.clear();
    if (begin >= end) {
        return;
    }
    left_.clear();
    for (const Span& span : row) {
        const Span inside{std::max(span.begin, begin), std::min(span.end, end)};
        if (inside.begin >= inside.end) {
            left_.push_back(span);
            continue;
        }
        taken_.push_back(inside);
        if (span.begin < inside.begin) {
            left_.push_back({span.begin, inside.begin});
        }
        if (inside.end < span.end) {
            left_.push_back({inside.end, span.end});
        }
    }
    if (!taken_.empty()) {
        row.swap(left_);
    }
}

}  // namespace pelora
