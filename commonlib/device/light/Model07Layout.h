#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "commonlib/device/light/LightLayout.h"

namespace KX_MT_Service {

// Model 0x07 sends its samples in four groups instead of LED by LED: the first
// half of the Y LEDs, the first half of the X LEDs, the second half of the Y
// LEDs, the second half of the X LEDs, each LED with all axes of its side.
struct Model07Groups {
    std::size_t group1 = 0;
    std::size_t group2 = 0;
    std::size_t group3 = 0;
    std::size_t group4 = 0;

    static Model07Groups Of(const LightLayout& l) {
        Model07Groups g;
        g.group2 = static_cast<std::size_t>(l.ledsY / 2) * l.axesY;
        g.group3 = g.group2 + static_cast<std::size_t>(l.ledsX / 2) * l.axesX;
        g.group4 = g.group3 + static_cast<std::size_t>(l.ledsY - l.ledsY / 2) * l.axesY;
        return g;
    }
};

// Half the slant of axis `i` of a side, in LED positions: the beam of step k
// crosses the middle of the frame at position k and runs from k - slant to
// k + slant (X: top to bottom; Y: from the right side's k - slant to the left
// side's k + slant).
inline int Model07Slant(int i, int axes, int step) { return (i - axes / 2) * step; }

// A beam whose both ends lie on the two opposite sides; the others leave the
// frame through a neighbouring side (edge beams).
inline bool Model07Inside(int slant, int k, int leds) {
    const int a = std::abs(slant);
    return slant == 0 || (a <= k && k < leds - a);
}

// The samples of axis `i` of the X side (`x`) or of the Y side in the order of
// the steps k = 0, 1, ... along the axis: visit(sample index, k). The steps
// take samples alternately from the forward group (group 2 for X, group 3 for
// Y, from its first LED) and the backward group (group 4 for X, group 1 for Y,
// from its last LED); with an odd LED count the walk goes on along the longer
// half.
template <typename Visit>
void WalkModel07Axis(const LightLayout& l, bool x, int i, Visit&& visit) {
    const Model07Groups groups = Model07Groups::Of(l);
    const int leds = x ? l.ledsX : l.ledsY;
    const int axes = x ? l.axesX : l.axesY;
    const int o = Model07Slant(i, axes, x ? l.offsetX : l.offsetY);
    const std::size_t forward = x ? groups.group2 : groups.group3;
    const std::size_t backward = x ? groups.group4 : groups.group1;
    const int forwardCount = x ? l.ledsX / 2 : l.ledsY - l.ledsY / 2;
    const int backwardCount = x ? l.ledsX - l.ledsX / 2 : l.ledsY / 2;
    int j = 0;
    int r = 0;
    while (j + r < leds) {
        const int k = j + r;
        bool fromBack = (o + j >= r && r < leds / 2) || j >= leds / 2;
        if (fromBack && r >= backwardCount) fromBack = false;
        if (!fromBack && j >= forwardCount) fromBack = true;
        std::size_t index;
        if (fromBack) {
            index = backward + static_cast<std::size_t>(backwardCount - 1 - r) * axes + i;
            ++r;
        } else {
            index = forward + static_cast<std::size_t>(j) * axes + i;
            ++j;
        }
        visit(index, k);
    }
}

// The four values the frame reports for the lit edge beam at step k of an
// axis of half slant `slant` (not inside): the positions x, y of one end and x,
// y of the other, -1 and the LED count standing for the frame's near and far
// edge. True when the beam goes into the first list (k below |slant|).
inline bool Model07EdgeItem(const LightLayout& l, bool x, int slant, int k, int (&item)[4]) {
    const int lx = l.ledsX;
    const int ly = l.ledsY;
    const int a = std::abs(slant);
    const bool first = k < a;
    const auto set = [&item](int v0, int v1, int v2, int v3) {
        item[0] = v0;
        item[1] = v1;
        item[2] = v2;
        item[3] = v3;
    };
    if (x) {
        if (first) {
            slant < 0 ? set(2 * k + 1, -1, -1, 2 * k + ly - 2 * a + 1) : set(2 * k, ly, -1, 2 * a - 2 * k - 1);
        } else {
            slant < 0 ? set(2 * k - lx, ly, lx, k + a - lx) : set(2 * k - lx + 1, -1, lx, 2 * lx - 2 * k - 2 * a + ly - 2);
        }
    } else if (first) {
        slant < 0 ? set(lx, 2 * k + 1, 2 * a - 2 * k - 2, -1) : set(-1, 2 * k, 2 * k - 2 * a + lx, -1);
    } else {
        slant < 0 ? set(-1, 2 * k - ly, 2 * ly - 2 * a - 2 * k + lx - 1, ly) : set(lx, 2 * k - ly + 1, 2 * (a - ly + k) + 1, ly);
    }
    return first;
}

// Whether every slanted axis keeps beams from side to side and every edge
// beam's values name positions of the frame (-1 to the LED count), the value
// along its own side told apart from every other edge beam of its axis.
inline bool Model07EdgeBeamsFit(const LightLayout& l) {
    for (const bool x : {true, false}) {
        const int axes = x ? l.axesX : l.axesY;
        const int leds = x ? l.ledsX : l.ledsY;
        for (int i = 0; i < axes; ++i) {
            const int o = Model07Slant(i, axes, x ? l.offsetX : l.offsetY);
            if (2 * std::abs(o) >= leds) return false;
            std::vector<bool> taken(static_cast<std::size_t>(leds), false);
            for (int k = 0; k < leds; ++k) {
                if (Model07Inside(o, k, leds)) continue;
                int item[4];
                Model07EdgeItem(l, x, o, k, item);
                for (int v = 0; v < 4; ++v) {
                    if (item[v] < -1 || item[v] > (v % 2 == 0 ? l.ledsX : l.ledsY)) return false;
                }
                const int key = item[x ? 0 : 1];
                if (key < 0 || key >= leds || taken[static_cast<std::size_t>(key)]) return false;
                taken[static_cast<std::size_t>(key)] = true;
            }
        }
    }
    return true;
}

// The ambient light each sample loses: visit(sample index, reference index),
// the references forming a ring of one per LED around the frame. Every index
// is reduced into the ring, so no geometry reads outside it.
template <typename Visit>
void ForEachModel07Reference(const LightLayout& l, Visit&& visit) {
    const long long r = static_cast<long long>(l.References());
    if (r == 0) return;
    const int cx = l.ledsX / 2;
    const int cy = l.ledsY / 2;
    const int fx = (l.axesX / 2) * l.offsetX;
    const int fy = (l.axesY / 2) * l.offsetY;
    const std::size_t samples = l.Samples();
    std::size_t sample = 0;
    const auto group = [&](int positions, int axes, long long base, int step) {
        for (int i = 0; i < positions; ++i) {
            for (int j = 0; j < axes && sample < samples; ++j, ++sample) {
                const long long index = (base - 2LL * i - 1LL * j * step) % r;
                visit(sample, static_cast<std::size_t>(index < 0 ? index + r : index));
            }
        }
    };
    group(cy, l.axesY, cx + 2LL * cy - 1 + fy, l.offsetY);
    group(cx, l.axesX, 2LL * cx + 2LL * cy - 1 + fx, l.offsetX);
    group(cy, l.axesY, r + cy - 1 + fy, l.offsetY);
    group(cx, l.axesX, 1LL * cx + cy - 1 + fx, l.offsetX);
}

}  // namespace KX_MT_Service
