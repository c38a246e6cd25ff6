#include "array/pose_solver.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sensor_array {

namespace {

constexpr int kIterations = 6;
constexpr double kOutlierFactor = 3;        // a pair further apart than 3 times the RMS miss ...
constexpr double kOutlierFloorMetres = 0.3; // ... and than the bus's steps allow is no match
constexpr double kSingular = 1e-12;
constexpr double kConverged = 1e-6; // radians and metres: far below any spread

// A sensor's pose with an error added, as a rotation and a position.
struct Transform {
    double x = 0, y = 0, c = 1, s = 0;
    Transform() = default;
    Transform(const Pose& pose, const PoseError& e)
        : x(pose.x + e.dx), y(pose.y + e.dy), c(std::cos(radians(pose.yawDeg + e.yawDeg))),
          s(std::sin(radians(pose.yawDeg + e.yawDeg)))
    {
    }
    // From the sensor to a point of its own frame, in the vehicle's axes.
    Point lever(Point p) const { return {c * p.x - s * p.y, s * p.x + c * p.y}; }
};

// Solves m·x = v in place by Gaussian elimination with partial pivoting; false when singular.
bool solveLinear(std::vector<std::vector<double>>& m, std::vector<double>& v)
{
    const std::size_t n = v.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::abs(m[row][col]) > std::abs(m[pivot][col]))
                pivot = row;
        if (std::abs(m[pivot][col]) < kSingular)
            return false;
        std::swap(m[col], m[pivot]);
        std::swap(v[col], v[pivot]);
        for (std::size_t row = 0; row < n; ++row) {
            if (row == col)
                continue;
            const double f = m[row][col] / m[col][col];
            if (f == 0)
                continue;
            for (std::size_t k = col; k < n; ++k)
                m[row][k] -= f * m[col][k];
            v[row] -= f * v[col];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        v[i] /= m[i][i];
    return true;
}

// Which sensors reach the reference through overlaps with at least minPairs pairs.
std::array<bool, kSensorCount> chainedToReference(int reference, const std::vector<SightingPair>& pairs, int minPairs)
{
    std::array<std::array<int, kSensorCount>, kSensorCount> links{};
    for (const SightingPair& p : pairs) {
        ++links[p.a - 1][p.b - 1];
        ++links[p.b - 1][p.a - 1];
    }
    std::array<bool, kSensorCount> reached{};
    reached[reference - 1] = true;
    for (bool grew = true; grew;) {
        grew = false;
        for (int i = 0; i < kSensorCount; ++i)
            for (int j = 0; j < kSensorCount; ++j)
                if (reached[i] && !reached[j] && links[i][j] >= minPairs)
                    reached[j] = grew = true;
    }
    return reached;
}

Solution solveOnce(const std::array<const Pose*, kSensorCount>& planned, int reference,
                   const std::vector<SightingPair>& allPairs, int minPairs, const std::array<PoseError, kSensorCount>& start)
{
    Solution solution;
    std::vector<SightingPair> pairs;
    for (const SightingPair& p : allPairs) {
        if (isValidSensor(p.a) && isValidSensor(p.b) && p.a != p.b && planned[p.a - 1] && planned[p.b - 1]) {
            pairs.push_back(p);
            ++solution.sensors[p.a - 1].pairs;
            ++solution.sensors[p.b - 1].pairs;
        }
    }
    for (SensorSolution& s : solution.sensors)
        s.status = s.pairs > 0 ? SensorSolution::Status::NoChain : SensorSolution::Status::NoPairs;
    if (!isValidSensor(reference) || !planned[reference - 1])
        return solution;
    solution.sensors[reference - 1].status = SensorSolution::Status::Reference;

    // Unknowns: yaw (radians), dx, dy of every chained sensor but the reference.
    const std::array<bool, kSensorCount> chained = chainedToReference(reference, pairs, minPairs);
    std::array<int, kSensorCount> column{};
    int unknowns = 0;
    for (int i = 0; i < kSensorCount; ++i)
        column[i] = chained[i] && i != reference - 1 && planned[i] ? 3 * unknowns++ : -1;
    std::erase_if(pairs, [&](const SightingPair& p) { return !chained[p.a - 1] || !chained[p.b - 1]; });
    // A chained sensor counts the pairs the fit uses; one without a chain keeps all it has.
    for (int i = 0; i < kSensorCount; ++i)
        if (chained[i])
            solution.sensors[i].pairs = 0;
    for (const SightingPair& p : pairs) {
        ++solution.sensors[p.a - 1].pairs;
        ++solution.sensors[p.b - 1].pairs;
    }
    solution.pairsUsed = static_cast<int>(pairs.size());
    const std::size_t n = static_cast<std::size_t>(3 * unknowns);
    if (n == 0 || pairs.size() * 2 <= n)
        return solution;

    std::array<PoseError, kSensorCount> error{};
    for (int i = 0; i < kSensorCount; ++i)
        if (column[i] >= 0)
            error[i] = start[i];
    std::vector<std::vector<double>> normal;
    double squares = 0;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        // Each sensor's transform once per iteration, not once per pair.
        std::array<Transform, kSensorCount> transforms{};
        for (int i = 0; i < kSensorCount; ++i)
            if (planned[i])
                transforms[i] = Transform(*planned[i], error[i]);
        normal.assign(n, std::vector<double>(n, 0.0));
        std::vector<double> rhs(n, 0.0);
        squares = 0;
        for (const SightingPair& p : pairs) {
            const Transform& a = transforms[p.a - 1];
            const Transform& b = transforms[p.b - 1];
            const Point la = a.lever(p.inA), lb = b.lever(p.inB);
            const double r[2] = {a.x + la.x - b.x - lb.x, a.y + la.y - b.y - lb.y};
            squares += r[0] * r[0] + r[1] * r[1];
            // The residual's derivatives: +1 for a's position, -1 for b's; for a yaw, the lever
            // from the sensor to the point turned by 90°. Rows: the x and the y of the residual.
            struct Entry { int col; double value; };
            Entry rows[2][4];
            int counts[2] = {0, 0};
            const struct { int col; double sign; Point lever; } terms[2] = {{column[p.a - 1], 1.0, la},
                                                                           {column[p.b - 1], -1.0, lb}};
            for (const auto& t : terms) {
                if (t.col < 0)
                    continue;
                rows[0][counts[0]++] = {t.col, -t.sign * t.lever.y};
                rows[0][counts[0]++] = {t.col + 1, t.sign};
                rows[1][counts[1]++] = {t.col, t.sign * t.lever.x};
                rows[1][counts[1]++] = {t.col + 2, t.sign};
            }
            for (int k = 0; k < 2; ++k) {
                for (int i = 0; i < counts[k]; ++i) {
                    const Entry& ei = rows[k][i];
                    rhs[ei.col] -= ei.value * r[k];
                    for (int j = 0; j < counts[k]; ++j)
                        normal[ei.col][rows[k][j].col] += ei.value * rows[k][j].value;
                }
            }
        }
        std::vector<std::vector<double>> m = normal;
        if (!solveLinear(m, rhs))
            return solution;
        double step = 0;
        for (int i = 0; i < kSensorCount; ++i) {
            if (column[i] < 0)
                continue;
            error[i].yawDeg += degrees(rhs[column[i]]);
            error[i].dx += rhs[column[i] + 1];
            error[i].dy += rhs[column[i] + 2];
            step = std::max({step, std::abs(rhs[column[i]]), std::abs(rhs[column[i] + 1]), std::abs(rhs[column[i] + 2])});
        }
        if (step < kConverged)
            break; // the squares of this iteration are those of the solution, to well within its spread
    }

    // The spread: the residuals' variance through the inverse of the normal matrix.
    const double variance = squares / static_cast<double>(2 * pairs.size() - n);
    for (int i = 0; i < kSensorCount; ++i) {
        if (column[i] < 0)
            continue;
        auto diagonal = [&](std::size_t c) {
            std::vector<std::vector<double>> m = normal;
            std::vector<double> unit(n, 0.0);
            unit[c] = 1.0;
            return solveLinear(m, unit) ? unit[c] : 0.0;
        };
        const std::size_t c = static_cast<std::size_t>(column[i]);
        SensorSolution& s = solution.sensors[i];
        s.status = SensorSolution::Status::Estimated;
        s.error = error[i];
        s.error.yawDeg = normalisedDegrees(s.error.yawDeg);
        s.yawSpreadDeg = degrees(std::sqrt(variance * diagonal(c)));
        s.offsetSpread = std::sqrt(variance * (diagonal(c + 1) + diagonal(c + 2)));
    }
    return solution;
}

} // namespace

Solution solvePoseErrors(const std::array<const Pose*, kSensorCount>& planned, int reference,
                         const std::vector<SightingPair>& pairs, int minPairs, const std::array<PoseError, kSensorCount>& start)
{
    // Two different objects that happened to pass the gate together pull the estimate aside: solve,
    // drop the pairs that the solution leaves far apart, solve again.
    const Solution first = solveOnce(planned, reference, pairs, minPairs, start);
    std::array<Transform, kSensorCount> transforms{};
    for (int i = 0; i < kSensorCount; ++i)
        if (planned[i])
            transforms[i] = Transform(*planned[i], first.sensors[i].status == SensorSolution::Status::Estimated
                                                       ? first.sensors[i].error
                                                       : PoseError{});
    std::vector<double> misses;
    std::vector<SightingPair> valid;
    for (const SightingPair& p : pairs) {
        if (!isValidSensor(p.a) || !isValidSensor(p.b) || p.a == p.b || !planned[p.a - 1] || !planned[p.b - 1])
            continue;
        const Transform& ta = transforms[p.a - 1];
        const Transform& tb = transforms[p.b - 1];
        const Point la = ta.lever(p.inA), lb = tb.lever(p.inB);
        misses.push_back(std::hypot(ta.x + la.x - tb.x - lb.x, ta.y + la.y - tb.y - lb.y));
        valid.push_back(p);
    }
    if (misses.empty())
        return first;
    double squares = 0;
    for (double miss : misses)
        squares += miss * miss;
    const double limit = std::max(kOutlierFactor * std::sqrt(squares / static_cast<double>(misses.size())), kOutlierFloorMetres);
    std::vector<SightingPair> kept;
    for (std::size_t i = 0; i < valid.size(); ++i)
        if (misses[i] <= limit)
            kept.push_back(valid[i]);
    std::array<PoseError, kSensorCount> near{};
    for (int i = 0; i < kSensorCount; ++i)
        near[i] = first.sensors[i].error;
    return kept.size() == valid.size() ? first : solveOnce(planned, reference, kept, minPairs, near);
}

} // namespace sensor_array
