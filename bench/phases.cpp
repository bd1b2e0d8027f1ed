/*
 * Turns a list of observed phases into lengths, errors and drift against the plan. measure walks
 * one segment, filling its vectors in step so that one index means the same phase in each, then
 * has spreadof sum up the errors. Functions that sort take a copy, so the caller's order stays.
 */
#include "phases.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench {

double signedmedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0)
        return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

spread spreadof(std::vector<double> values)
{
    spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    for (double& v : values)
        v = std::fabs(v);
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // For 150 values the rank is ceil(148.5) = 149, index 148; for 10 it is the largest.
    s.p99 = values[std::size_t(std::ceil(0.99 * double(n))) - 1];
    s.largest = values.back();
    return s;
}

segment measure(const std::vector<phase>& phases, const std::string& name, std::size_t count)
{
    segment s;
    s.name = name;
    auto it = std::find_if(phases.begin(), phases.end(), [&](const phase& p) { return p.segment == name; });
    if (it == phases.end())
        throw std::runtime_error("no phase of " + name + " was seen");
    s.first = it->start;
    double planned = 0;
    // A phase's end is the next one's start, even in another segment, so the list's last phase is
    // not counted.
    for (; it + 1 != phases.end() && it->segment == name && s.length.size() < count; ++it) {
        const double start = ms(it->start - s.first);
        const double length = ms((it + 1)->start - it->start);
        s.start.push_back(start);
        s.length.push_back(length);
        s.expected.push_back(it->expected);
        s.error.push_back(length - it->expected);
        // With 33 ms planned, starts at 0, 34 and 67 give drifts of 0, 1 and 1.
        s.drift.push_back(start - planned);
        planned += it->expected;
        s.end = (it + 1)->start;
    }
    if (s.length.size() < count)
        throw std::runtime_error(name + ": " + std::to_string(s.length.size()) + " phases seen of " +
                                 std::to_string(count));
    s.enddrift = ms(s.end - s.first) - planned;
    s.errors = spreadof(s.error);
    // A quarter of the phases, from 1 to 20: 150 gives 20, 30 gives 7, 3 gives 1.
    s.mediancount = std::max<std::size_t>(1, std::min<std::size_t>(20, count / 4));
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    s.mediandrift = median({s.drift.end() - std::ptrdiff_t(s.mediancount), s.drift.end()}) -
                    median({s.drift.begin(), s.drift.begin() + std::ptrdiff_t(s.mediancount)});
    return s;
}

}  // namespace bench
