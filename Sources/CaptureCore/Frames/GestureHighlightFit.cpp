/*
 * Fits a shape to pointer samples and compares two fitted shapes. Fitting scales the samples to
 * display points, measures their extents and principal axis, tries the line forms first and then
 * weighs a rectangle against an ellipse; an ellipse is refined by a conic fit that falls back to
 * the path's box whenever its result is unusable. Distances are computed in points so that both
 * axes count alike, and results are divided back into fractions of the display. The comparison
 * works on those fractions alone.
 */
#include "CaptureCore/Frames/GestureHighlight.h"

#include "CaptureCore/Frames/PointerGestureTracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orvek {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double minimumSpan = 12; // points; smaller paths give no shape
constexpr double minimumBoxSide = 8; // points
constexpr double lineBand = 8; // points: the height of a horizontal line's box
constexpr double flatHeight = 18; // points
constexpr int directionBins = 24;
constexpr int minimumOccupiedBins = 16;
constexpr int ellipsePasses = 4;
constexpr double pivotLimit = 1e-9;

struct Extents {
    double minX, maxX, minY, maxY;
};

double midX(const PlaneRect& rect) { return rect.origin.x + rect.size.width / 2; }
double midY(const PlaneRect& rect) { return rect.origin.y + rect.size.height / 2; }
double maxX(const PlaneRect& rect) { return rect.origin.x + rect.size.width; }
double maxY(const PlaneRect& rect) { return rect.origin.y + rect.size.height; }

// The overlap of two rectangles with positive sizes; none when they only touch or lie apart.
std::optional<PlaneRect> intersection(const PlaneRect& a, const PlaneRect& b)
{
    const double left = std::max(a.origin.x, b.origin.x);
    const double top = std::max(a.origin.y, b.origin.y);
    const double right = std::min(maxX(a), maxX(b));
    const double bottom = std::min(maxY(a), maxY(b));
    if (!(right > left) || !(bottom > top))
        return std::nullopt;
    return PlaneRect { { left, top }, { right - left, bottom - top } };
}

PlaneRect enlarged(const PlaneRect& rect, double margin)
{
    return { { rect.origin.x - margin, rect.origin.y - margin },
        { rect.size.width + 2 * margin, rect.size.height + 2 * margin } };
}

double area(const PlaneRect& rect)
{
    return rect.size.width * rect.size.height;
}

// Solves the 4 x 4 system in `rows` (each row four coefficients and the right-hand side) by
// Gauss-Jordan elimination with partial pivoting; none when a pivot is not above 1e-9.
std::optional<std::array<double, 4>> solve(std::array<std::array<double, 5>, 4> rows)
{
    // Each pivot column is cleared above as well as below the pivot, so the right-hand column
    // holds the solution at the end and no back substitution is needed.
    for (std::size_t column = 0; column < 4; ++column) {
        std::size_t pivot = column;
        for (std::size_t row = column + 1; row < 4; ++row) {
            // Strictly larger, so the first of equal magnitudes stays the pivot.
            if (std::abs(rows[row][column]) > std::abs(rows[pivot][column]))
                pivot = row;
        }
        if (!(std::abs(rows[pivot][column]) > pivotLimit))
            return std::nullopt;
        std::swap(rows[pivot], rows[column]);
        const double divisor = rows[column][column];
        for (double& value : rows[column])
            value /= divisor;
        for (std::size_t row = 0; row < 4; ++row) {
            if (row == column)
                continue;
            const double factor = rows[row][column];
            for (std::size_t k = 0; k < 5; ++k)
                rows[row][k] -= factor * rows[column][k];
        }
    }
    return std::array<double, 4> { rows[0][4], rows[1][4], rows[2][4], rows[3][4] };
}

} // namespace

PlaneRect GestureHighlight::averagedEllipse(
    std::span<const PlanePoint> points, const PlaneRect& box, double width, double height)
{
    const double cx = width * midX(box);
    const double cy = height * midY(box);
    const double rx = width * box.size.width / 2;
    const double ry = height * box.size.height / 2;
    if (!(rx > 0) || !(ry > 0))
        return box;

    const std::size_t count = points.size();
    std::vector<double> u(count), v(count), weight(count, 1.0), residual(count);
    std::vector<int> bin(count);
    std::array<int, directionBins> binCounts {};
    for (std::size_t i = 0; i < count; ++i) {
        // In u and v the box becomes the square from -1 to 1, which keeps the terms of the fit at
        // a similar size whatever the size of the path.
        u[i] = (points[i].x - cx) / rx;
        v[i] = (points[i].y - cy) / ry;
        // The angle from -pi to pi is cut into 24 bins of 15 degrees; a sample straight to the
        // right (u = 1, v = 0) has angle 0 and goes to bin 12.
        const double position = std::floor((std::atan2(v[i], u[i]) + pi) / (2 * pi) * directionBins);
        // atan2 of exactly pi lands on 24; keep it in the last bin.
        bin[i] = std::clamp(int(position), 0, directionBins - 1);
        ++binCounts[std::size_t(bin[i])];
    }
    // Sixteen occupied bins stand for 240 degrees of direction. An arc over half the circle fills
    // about 12, too few to determine a whole ellipse, so the box is kept.
    if (std::count_if(binCounts.begin(), binCounts.end(), [](int n) { return n > 0; }) < minimumOccupiedBins)
        return box;

    // Iteratively reweighted least squares of a·u² + b·v² + c·u + d·v = 1: every occupied direction
    // counts alike, and samples far off the curve lose weight pass by pass.
    std::array<double, 4> solution {};
    for (int pass = 0; pass < ellipsePasses; ++pass) {
        std::array<std::array<double, 5>, 4> normal {};
        for (std::size_t i = 0; i < count; ++i) {
            // Dividing by the bin's count stops a place where the pointer lingered from
            // dominating: in the first pass 30 samples in one bin weigh as much together as a
            // single sample in another. The count is at least 1, as this sample is in it.
            const double effective = weight[i] / binCounts[std::size_t(bin[i])];
            // The fifth entry is the equation's right-hand side, so the same product loop fills
            // both the normal matrix and its last column.
            const std::array<double, 5> features { u[i] * u[i], v[i] * v[i], u[i], v[i], 1.0 };
            for (std::size_t row = 0; row < 4; ++row)
                for (std::size_t column = 0; column < 5; ++column)
                    normal[row][column] += effective * features[row] * features[column];
        }
        const auto solved = solve(normal);
        if (!solved)
            return box;
        solution = *solved;
        const auto [a, b, c, d] = solution;
        for (std::size_t i = 0; i < count; ++i)
            residual[i] = std::abs(a * u[i] * u[i] + b * v[i] * v[i] + c * u[i] + d * v[i] - 1);
        // The median is taken from a copy because nth_element reorders its input, while
        // residual[i] must stay paired with sample i for the new weights.
        std::vector<double> sorted = residual;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(count / 2), sorted.end());
        // The floor of 0.04 keeps a very close fit from punishing tiny deviations. With a median
        // of 0.01 the scale is 0.04, so a residual of 0.03 keeps weight 1 and one of 0.2 drops to
        // 0.2.
        const double scale = std::max(2.5 * sorted[count / 2], 0.04);
        for (std::size_t i = 0; i < count; ++i)
            weight[i] = residual[i] <= 1e-9 ? 1.0 : std::min(scale / residual[i], 1.0);
    }

    const auto [a, b, c, d] = solution;
    // Only two positive square terms describe an ellipse; this also keeps the divisions and square
    // roots below valid, since k is then at least 1.
    if (!(a > 0) || !(b > 0))
        return box;
    // Completing the squares gives a·(u - u0)² + b·(v - v0)² = k. For a = b = 1.25, c = -0.25 and
    // d = 0 the centre is u0 = 0.1, k is 1.0125 and both half-axes are 0.9.
    const double u0 = -c / (2 * a);
    const double v0 = -d / (2 * b);
    const double k = 1 + a * u0 * u0 + b * v0 * v0;
    const double semiU = std::sqrt(k / a);
    const double semiV = std::sqrt(k / b);
    const PlaneRect fitted { { (cx + rx * (u0 - semiU)) / width, (cy + ry * (v0 - semiV)) / height },
        { 2 * rx * semiU / width, 2 * ry * semiV / height } };
    if (!std::isfinite(fitted.size.width) || !std::isfinite(fitted.size.height))
        return box;
    const double centreX = midX(fitted);
    const double centreY = midY(fitted);
    // The negated form also rejects a centre that is NaN.
    if (!(centreX >= box.origin.x && centreX < maxX(box) && centreY >= box.origin.y && centreY < maxY(box)))
        return box;
    // Clipping means the fit can shrink the box or leave it as it is, but never reach beyond the
    // path's own extents.
    return intersection(fitted, box).value_or(box);
}

std::optional<GestureHighlight> GestureHighlight::fit(std::span<const Point> samples, double width, double height)
{
    if (samples.size() < 3 || !std::isfinite(width) || !(width > 0) || !std::isfinite(height) || !(height > 0))
        return std::nullopt;
    // This has to come before the clamping below, which would turn an infinite coordinate into an
    // ordinary edge position.
    for (const Point& sample : samples) {
        if (!std::isfinite(sample.x) || !std::isfinite(sample.y))
            return std::nullopt;
    }

    std::vector<PlanePoint> points;
    points.reserve(samples.size());
    // Samples beyond the display are pinned to its edge: x = 1.02 on a width of 1440 becomes 1440.
    for (const Point& sample : samples)
        points.push_back({ width * std::clamp(sample.x, 0.0, 1.0), height * std::clamp(sample.y, 0.0, 1.0) });

    Extents extents { points[0].x, points[0].x, points[0].y, points[0].y };
    double sumX = 0;
    double sumY = 0;
    for (const PlanePoint& point : points) {
        extents.minX = std::min(extents.minX, point.x);
        extents.maxX = std::max(extents.maxX, point.x);
        extents.minY = std::min(extents.minY, point.y);
        extents.maxY = std::max(extents.maxY, point.y);
        sumX += point.x;
        sumY += point.y;
    }
    const double horizontal = extents.maxX - extents.minX;
    const double vertical = extents.maxY - extents.minY;
    if (std::max(horizontal, vertical) < minimumSpan)
        return std::nullopt;

    // The principal axis of the samples, and each sample's position along and across it.
    const double n = double(points.size());
    const double meanX = sumX / n;
    const double meanY = sumY / n;
    double sxx = 0, syy = 0, sxy = 0;
    for (const PlanePoint& point : points) {
        sxx += (point.x - meanX) * (point.x - meanX);
        syy += (point.y - meanY) * (point.y - meanY);
        sxy += (point.x - meanX) * (point.y - meanY);
    }
    // The half angle lies between -90 and 90 degrees, so its cosine is not negative and p grows
    // from left to right. Samples along a falling diagonal have sxx = syy and sxy > 0, which gives
    // 45 degrees.
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const double cosTheta = std::cos(theta);
    const double sinTheta = std::sin(theta);
    double minP = std::numeric_limits<double>::infinity();
    double maxP = -std::numeric_limits<double>::infinity();
    double sumQ2 = 0;
    for (const PlanePoint& point : points) {
        const double p = cosTheta * (point.x - meanX) + sinTheta * (point.y - meanY);
        const double q = cosTheta * (point.y - meanY) - sinTheta * (point.x - meanX);
        minP = std::min(minP, p);
        maxP = std::max(maxP, p);
        sumQ2 += q * q;
    }
    const double rmsQ = std::sqrt(sumQ2 / n);

    // A short side is extended from its low edge, not around its middle: samples from y = 100 to
    // 103 get a box from 100 to 108.
    const PlaneRect box { { extents.minX / width, extents.minY / height },
        { std::max(horizontal, minimumBoxSide) / width, std::max(vertical, minimumBoxSide) / height } };

    // The line is levelled at the mean height and runs from left to right whichever way it was
    // drawn. A mean of 300 points gives a box from 296 to 304; near the top edge the box can start
    // above 0.
    if (horizontal >= 50 && (vertical <= flatHeight || PointerGestureTracker::horizontalPasses(samples, width, height))) {
        return GestureHighlight { Kind::line,
            { { extents.minX / width, (meanY - lineBand / 2) / height }, { horizontal / width, lineBand / height } },
            { extents.minX / width, meanY / height }, { extents.maxX / width, meanY / height } };
    }
    if (vertical <= flatHeight && rmsQ <= std::max(4.0, 0.02 * (maxP - minP))) {
        return GestureHighlight { Kind::line, box,
            { (meanX + minP * cosTheta) / width, (meanY + minP * sinTheta) / height },
            { (meanX + maxP * cosTheta) / width, (meanY + maxP * sinTheta) / height } };
    }

    // Rectangle or ellipse: which outline the samples lie closer to, relative to the path's box.
    const double cx = (extents.minX + extents.maxX) / 2;
    const double cy = (extents.minY + extents.maxY) / 2;
    // At least 1 point, so a path with no extent in one direction does not divide by zero.
    const double hx = std::max(horizontal / 2, 1.0);
    const double hy = std::max(vertical / 2, 1.0);
    double rectangleError = 0;
    double ellipseError = 0;
    for (const PlanePoint& point : points) {
        // In half-extents from the centre, a corner sample (1, 1) adds 0 to the rectangle's error
        // and about 0.41 to the ellipse's, a diagonal one at (0.71, 0.71) about 0.29 and almost 0,
        // and the middle of a side 0 to both.
        const double a = std::abs(point.x - cx) / hx;
        const double b = std::abs(point.y - cy) / hy;
        rectangleError += std::min(std::abs(a - 1), std::abs(b - 1));
        ellipseError += std::abs(std::hypot(a, b) - 1);
    }
    // The rectangle has to win clearly: against an ellipse error of 10, an error of 6 makes a
    // rectangle but 7 makes an ellipse. Equal errors also give an ellipse.
    if (rectangleError < 0.65 * ellipseError)
        return GestureHighlight { Kind::rectangle, box, {}, {} };
    return GestureHighlight { Kind::ellipse, averagedEllipse(points, box, width, height), {}, {} };
}

bool GestureHighlight::sameTarget(const GestureHighlight& other) const
{
    if (kind != other.kind)
        return false;
    // A line's box is only a few points high, so without the margin two strokes drawn slightly
    // apart would not overlap at all.
    const double margin = kind == Kind::line ? 0.008 : 0.0;
    const PlaneRect a = enlarged(bounds, margin);
    const PlaneRect b = enlarged(other.bounds, margin);
    const auto overlap = intersection(a, b);
    if (!overlap)
        return false;
    const double smaller = std::min(area(a), area(b));
    const double larger = std::max(area(a), area(b));
    // Stops a small mark inside a large one from counting as the same: 0.1 by 0.1 within 0.3 by
    // 0.3 has a ratio of about 0.11.
    if (smaller / std::max(larger, 1e-6) < 0.25)
        return false;
    // Two boxes of 0.2 by 0.2 shifted sideways by 0.1 share half their area and match; shifted by
    // 0.12 they share 0.4 and do not.
    return area(*overlap) / std::max(smaller, 1e-6) >= 0.45;
}

} // namespace orvek
