#include "array/pose_solver.h"

#include <cmath>
#include <utility>

namespace sensor_array {

namespace {

constexpr int kIterations = 6;
constexpr double kOutlierFactor = 3;        // a pair further apart than 3 times the RMS miss ...
constexpr double kOutlierFloorMetres = 0.3; // ... and than the bus's steps allow is no match
constexpr double kSingular = 1e-12;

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
                   const std::vector<SightingPair>& allPairs, int minPairs)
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
    for (SensorSolution& s : solution.sensors)
        s.pairs = 0;
    for (const SightingPair& p : pairs) {
        ++solution.sensors[p.a - 1].pairs;
        ++solution.sensors[p.b - 1].pairs;
    }
    solution.pairsUsed = static_cast<int>(pairs.size());
    const std::size_t n = static_cast<std::size_t>(3 * unknowns);
    if (n == 0 || pairs.size() * 2 <= n)
        return solution;

    std::array<PoseError, kSensorCount> error{};
    auto poseOf = [&](int sid) {
        Pose pose = *planned[sid - 1];
        pose.x += error[sid - 1].dx;
        pose.y += error[sid - 1].dy;
        pose.yawDeg += error[sid - 1].yawDeg;
        return pose;
    };
    std::vector<std::vector<double>> normal;
    double squares = 0;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        normal.assign(n, std::vector<double>(n, 0.0));
        std::vector<double> rhs(n, 0.0);
        squares = 0;
        for (const SightingPair& p : pairs) {
            const Pose a = poseOf(p.a), b = poseOf(p.b);
            const Point va = toVehicle(a, p.inA), vb = toVehicle(b, p.inB);
            const double r[2] = {va.x - vb.x, va.y - vb.y};
            squares += r[0] * r[0] + r[1] * r[1];
            // The residual's derivatives: +1 for a's position, -1 for b's; for a yaw, the lever
            // from the sensor to the point turned by 90°.
            struct Term { int col; double sign; Point lever; };
            const Term terms[2] = {{column[p.a - 1], 1.0, {va.x - a.x, va.y - a.y}},
                                   {column[p.b - 1], -1.0, {vb.x - b.x, vb.y - b.y}}};
            std::vector<std::pair<int, double>> entries[2];
            for (const Term& t : terms) {
                if (t.col < 0)
                    continue;
                entries[0].push_back({t.col, -t.sign * t.lever.y});
                entries[0].push_back({t.col + 1, t.sign});
                entries[1].push_back({t.col, t.sign * t.lever.x});
                entries[1].push_back({t.col + 2, t.sign});
            }
            for (int k = 0; k < 2; ++k) {
                for (const auto& [ci, vi] : entries[k]) {
                    rhs[ci] -= vi * r[k];
                    for (const auto& [cj, vj] : entries[k])
                        normal[ci][cj] += vi * vj;
                }
            }
        }
        std::vector<std::vector<double>> m = normal;
        if (!solveLinear(m, rhs))
            return solution;
        for (int i = 0; i < kSensorCount; ++i) {
            if (column[i] < 0)
                continue;
            error[i].yawDeg += degrees(rhs[column[i]]);
            error[i].dx += rhs[column[i] + 1];
            error[i].dy += rhs[column[i] + 2];
        }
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
                         const std::vector<SightingPair>& pairs, int minPairs)
{
    // Two different objects that happened to pass the gate together pull the estimate aside: solve,
    // drop the pairs that the solution leaves far apart, solve again.
    const Solution first = solveOnce(planned, reference, pairs, minPairs);
    auto poseOf = [&](int sid) {
        Pose pose = *planned[sid - 1];
        const SensorSolution& s = first.sensors[sid - 1];
        if (s.status == SensorSolution::Status::Estimated) {
            pose.x += s.error.dx;
            pose.y += s.error.dy;
            pose.yawDeg += s.error.yawDeg;
        }
        return pose;
    };
    std::vector<double> misses;
    std::vector<SightingPair> valid;
    for (const SightingPair& p : pairs) {
        if (!isValidSensor(p.a) || !isValidSensor(p.b) || p.a == p.b || !planned[p.a - 1] || !planned[p.b - 1])
            continue;
        const Point a = toVehicle(poseOf(p.a), p.inA), b = toVehicle(poseOf(p.b), p.inB);
        misses.push_back(std::hypot(a.x - b.x, a.y - b.y));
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
    return kept.size() == valid.size() ? first : solveOnce(planned, reference, kept, minPairs);
}

} // namespace sensor_array
