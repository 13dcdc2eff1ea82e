/*
 * Turns a frame's hardware property, its model and the parser settings into the beam-image
 * geometry and the detection values in pixels and output units. Set-up first takes counts and the
 * physical size in millimetres from the property, then builds the image either from LED counts and
 * pitch or from a pixels-per-millimetre ratio. It then scales every millimetre setting by the
 * resulting factors. ComputeDetectionSetup expects a geometry that ComputeScreenGeometry accepted,
 * and the margins used there come from MarginsOf in both steps.
 */
#include "commonlib/detect/screen/ScreenSetup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace KX_MT_Service {
namespace {

// Trunc drops the fraction toward zero; Round adds 0.5 first, rounding halves up for non-negative
// values.
std::int32_t Trunc(double v) {
    return static_cast<std::int32_t>(v);
}
std::int32_t Round(double v) {
    return static_cast<std::int32_t>(v + 0.5);
}

// The 1e9 bound keeps values that pass inside int32 range before Trunc casts them.
bool Finite(double v) {
    return std::isfinite(v) && std::fabs(v) < 1e9;
}

bool PhysicalSize(const HardwareProperty& p, const FrameModel& model, const ParserSettings& s, BeamImageGeometry& g,
                  std::string& why) {
    if (model.ledGeometry) {
        // Pitch is chosen in order: the parser's LED length when above 0, 5.9 for firmware 0x03xx
        // from build 18, the property lengths in thousandths (5400 gives 5.4), else 5.4.
        if (s.resolution.x_led_phy_length > 0) {
            g.ledPitchX = s.resolution.x_led_phy_length;
            g.ledPitchY = s.resolution.y_led_phy_length;
        } else if ((model.firmware & 0xFF00) == 0x0300 && model.build >= 18) {
            g.ledPitchX = g.ledPitchY = 5.9;
        } else if (p.lengthX != 0 && p.lengthY != 0) {
            g.ledPitchX = p.lengthX / 1000.0;
            g.ledPitchY = p.lengthY / 1000.0;
        } else {
            g.ledPitchX = g.ledPitchY = 5.4;
        }
        // Written as negations so that NaN, and a zero or negative parser Y length, are refused
        // too.
        if (!(g.ledPitchX > 0) || !(g.ledPitchY > 0)) {
            why = "LED pitch not above 0";
            return false;
        }
        // For example, 100 LEDs at 5.9 give a width of 590.
        g.physicalWidth = static_cast<std::uint16_t>(Trunc(p.ledCntX * g.ledPitchX));
        g.physicalHeight = static_cast<std::uint16_t>(Trunc(p.ledCntY * g.ledPitchY));
    } else {
        // Without LED geometry the property lengths are the physical size directly.
        if (p.lengthX == 0 || p.lengthY == 0) {
            why = "zero length";
            return false;
        }
        g.physicalWidth = p.lengthX;
        g.physicalHeight = p.lengthY;
    }
    if (g.physicalWidth <= 0 || g.physicalHeight <= 0) {
        why = "zero physical size";
        return false;
    }
    return true;
}

bool ResolutionImage(const ParserSettings& s, const FrameMargins& m, BeamImageGeometry& g, std::string& why) {
    if (g.resolutionX == 0 || g.resolutionY == 0) {
        why = "zero resolution";
        return false;
    }
    // A negative parser ratio keeps the ratio already in the geometry.
    if (s.resolution.ratio_to_physical >= 0) {
        g.ratioToPhysical = s.resolution.ratio_to_physical;
    }
    std::int64_t w = 0;
    std::int64_t h = 0;
    // An explicit parser size wins over the physical size times the ratio.
    if (s.resolution.x > 0 && s.resolution.y > 0) {
        w = s.resolution.x;
        h = s.resolution.y;
    } else {
        const double fw = g.physicalWidth * g.ratioToPhysical;
        const double fh = g.physicalHeight * g.ratioToPhysical;
        if (!Finite(fw) || !Finite(fh) || Trunc(fw) <= 0 || Trunc(fh) <= 0) {
            why = "image size not above 0";
            return false;
        }
        w = Trunc(fw);
        h = Trunc(fh);
        // Short images are stretched to 450 rows keeping the aspect: 900 by 500 mm at ratio 0.5
        // gives 450 by 250, then 810 by 450.
        if (h < 450) {
            w = w * 450 / h;
            h = 450;
        }
    }
    // The limits are checked in 64 bits before narrowing, so an oversized product cannot wrap.
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) {
        why = "image size out of range";
        return false;
    }
    g.imageWidth = static_cast<std::int32_t>(w);
    g.imageHeight = static_cast<std::int32_t>(h);
    // Total width and height include the margins; the LED area and bezels are placed by scaling
    // millimetres with w/wt and h/ht.
    const std::int64_t wt = static_cast<std::int64_t>(g.physicalWidth) + m.left + m.right;
    const std::int64_t ht = static_cast<std::int64_t>(g.physicalHeight) + m.top + m.bottom;
    if (wt <= 0 || ht <= 0) {
        why = "margins leave no area";
        return false;
    }
    // LED area offsets and sizes truncate, while bezels are rounded.
    g.ledAreaLeft = static_cast<std::int32_t>(w * m.left / wt);
    g.ledAreaTop = static_cast<std::int32_t>(h * m.top / ht);
    g.bezelLeft = Round(w * s.bezel_left / wt);
    g.bezelTop = Round(h * s.bezel_top / ht);
    g.bezelWidthSum = Round(w * (s.bezel_left + s.bezel_right) / wt);
    g.bezelHeightSum = Round(h * (s.bezel_top + s.bezel_bottom) / ht);
    g.ledAreaWidth = static_cast<std::int32_t>(g.physicalWidth * w / wt);
    g.ledAreaHeight = static_cast<std::int32_t>(g.physicalHeight * h / ht);
    return true;
}

bool LedImage(const HardwareProperty& p, const ParserSettings& s, const FrameMargins& m, BeamImageGeometry& g,
              std::string& why) {
    // A negative parser value keeps the pixels per LED already in the geometry.
    if (s.resolution.ratio_to_led_count >= 0) {
        g.pixelsPerLed = s.resolution.ratio_to_led_count;
    }
    const double S = g.pixelsPerLed;
    // Margins in millimetres become LEDs by dividing by the pitch: 4 pixels per LED, 10 mm of
    // margins at pitch 5 and 100 LEDs give 8 + 400 = 408.
    const double w = S * (m.left + m.right) / g.ledPitchX + S * p.ledCntX;
    const double h = S * (m.top + m.bottom) / g.ledPitchY + S * p.ledCntY;
    if (g.pixelsPerLed <= 0 || !Finite(w) || !Finite(h) || Trunc(w) <= 0 || Trunc(h) <= 0 ||
        Trunc(w) > kMaxImageSide || Trunc(h) > kMaxImageSide ||
        static_cast<std::int64_t>(Trunc(w)) * Trunc(h) > kMaxImagePixels) {
        why = "image size out of range";
        return false;
    }
    g.imageWidth = Trunc(w);
    g.imageHeight = Trunc(h);
    // The LED area is exactly pixelsPerLed per LED, so it must fit inside the truncated image; the
    // check below refuses it otherwise.
    g.ledAreaWidth = g.pixelsPerLed * p.ledCntX;
    g.ledAreaHeight = g.pixelsPerLed * p.ledCntY;
    g.ledAreaLeft = Trunc(S * m.left / g.ledPitchX);
    g.ledAreaTop = Trunc(S * m.top / g.ledPitchY);
    g.bezelLeft = Trunc(S * s.bezel_left / g.ledPitchX);
    g.bezelTop = Trunc(S * s.bezel_top / g.ledPitchY);
    g.bezelWidthSum = Trunc(S * (s.bezel_left + s.bezel_right) / g.ledPitchX);
    g.bezelHeightSum = Trunc(S * (s.bezel_top + s.bezel_bottom) / g.ledPitchY);
    if (g.ledAreaLeft < 0 || g.ledAreaTop < 0 || g.ledAreaLeft + g.ledAreaWidth > g.imageWidth ||
        g.ledAreaTop + g.ledAreaHeight > g.imageHeight) {
        why = "LED area outside the image";
        return false;
    }
    return true;
}

}  // namespace

FrameMargins MarginsOf(const HardwareProperty& p, const ParserSettings& s) {
    // Left and right margins come from the property's Y margin lengths, top and bottom from its X
    // ones, each plus the parser's assembly distance.
    return {p.rMarginLengthY + s.assembly_margin.distance_to_left, p.eMarginLengthY + s.assembly_margin.distance_to_right,
            p.rMarginLengthX + s.assembly_margin.distance_to_top, p.eMarginLengthX + s.assembly_margin.distance_to_bottom};
}

bool ComputePhysicalSize(const HardwareProperty& p, const FrameModel& model, const ParserSettings& s,
                         BeamImageGeometry& g, std::string& why) {
    g.ledCountX = p.ledCntX;
    g.ledCountY = p.ledCntY;
    g.axisCountX = p.axisCntX;
    g.axisCountY = p.axisCntY;
    // On model07 frames the axis offset step is twice the property's offset.
    g.axisOffsetStepX = model.model07 ? 2 * p.offsetX : p.offsetX;
    g.axisOffsetStepY = model.model07 ? 2 * p.offsetY : p.offsetY;
    g.resolutionX = p.resolutionX;
    g.resolutionY = p.resolutionY;
    return PhysicalSize(p, model, s, g, why);
}

bool ComputeImageGeometry(const HardwareProperty& p, const FrameModel& model, const ParserSettings& s,
                          BeamImageGeometry& g, std::string& why) {
    const FrameMargins m = MarginsOf(p, s);
    return model.ledGeometry ? LedImage(p, s, m, g, why) : ResolutionImage(s, m, g, why);
}

bool ComputeScreenGeometry(const HardwareProperty& p, const FrameModel& model, const ParserSettings& s,
                           BeamImageGeometry& g, std::string& why) {
    // The image geometry is computed only when the physical size succeeded.
    return ComputePhysicalSize(p, model, s, g, why) && ComputeImageGeometry(p, model, s, g, why);
}

std::int32_t MaxTouchCountOf(std::uint16_t firmware, const std::string& serial) {
    const int low = firmware & 0xFF;
    // The low byte is read as two decimal digits: 0x32 gives 32, 0x80 gives 128, 0 ends as 64.
    std::int32_t count = low == 0x80 ? 128 : (low >> 4) * 10 + (low & 0x0F);
    if (serial.size() >= 2 && (serial[0] == 't' || serial[0] == 'T') && (serial[1] == 'w' || serial[1] == 'W')) {
        count = 2;
    }
    return count == 0 ? 64 : count;
}

std::string PropertySerial(const HardwareProperty& p) {
    const char* text = reinterpret_cast<const char*>(p.sn);
    // strnlen keeps the read inside `sn` when the serial fills it without a NUL.
    return std::string(text, strnlen(text, sizeof(p.sn)));
}

DetectionSetup ComputeDetectionSetup(const HardwareProperty& p, const FrameModel& model, const ParserSettings& s,
                                     std::int32_t frogBlobClassRadius, const BeamImageGeometry& g,
                                     float nominalFrameInterval) {
    DetectionSetup d;
    const double W = g.imageWidth;
    const double H = g.imageHeight;
    const double Pw = g.physicalWidth;
    const double Ph = g.physicalHeight;
    // For example, an image of 1000 by 500 over 500 by 250 mm gives k 2, k2 1500/750 = 2 and u
    // 65536/750, about 87.4.
    d.k = static_cast<float>(std::sqrt(W * H / (Pw * Ph)));
    d.k2 = (W + H) / (Pw + Ph);
    d.u = 65536.0 / (Pw + Ph);
    const FrameMargins m = MarginsOf(p, s);
    const std::int64_t wt = g.physicalWidth + m.left + m.right;
    const std::int64_t ht = g.physicalHeight + m.top + m.bottom;
    const std::int64_t w = g.imageWidth;
    const std::int64_t h = g.imageHeight;

    d.tracker = s.tracker;
    // These tracker distances are lengths, so they take the per-length factor k.
    d.tracker.palm_group_radius *= d.k;
    d.tracker.min_blob_gap *= d.k;
    d.tracker.max_finger_dis *= d.k;
    d.confirmAlgorithm = s.blob_confirm.algorithm;

    d.fingerSizeX = static_cast<float>(s.finger.physical_x * W / Pw);
    d.fingerSizeY = static_cast<float>(s.finger.physical_y * H / Ph);
    const float mean = (d.fingerSizeX + d.fingerSizeY) / 2;
    // A negative mean finger size leaves the minimum blob side unset and 0.
    d.minBlobSideSet = mean >= 0;
    d.minBlobSide = d.minBlobSideSet ? mean : 0;
    // The margin rectangle is the image inset by margin_ratio of its width and height on each
    // side.
    const std::int32_t mx = Trunc(W * s.margin.margin_ratio);
    const std::int32_t my = Trunc(H * s.margin.margin_ratio);
    d.marginRect = {mx, my, g.imageWidth - mx, g.imageHeight - my};
    d.blobClassRadius = s.margin.blob_class_radius * d.k2;
    d.blobClassRadius2 = s.margin.blob_class_radius2 * d.k2;
    d.blobCountPerClass = s.margin.blob_count_per_class;
    d.blobCountPerClass2 = s.margin.blob_count_per_class2;

    // Acceleration limiting needs frames with timestamps.
    d.useAcceleration = s.finger.use_acceleration && model.frameTimestamp;
    d.accelerationLimit = Trunc(s.finger.max_move_acceleration * d.k2);
    // The speed setting is divided by 50 before scaling to pixels.
    d.speedLimit = Trunc(s.finger.max_move_speed / 50 * d.k2);

    for (const ParserSettings::FilterRect& r : s.filter_rect) {
        // Filter rectangles in millimetres map into the image like the LED area; empty results are
        // dropped.
        const EdgeRect rect{static_cast<std::int32_t>(w * r.left / wt) + g.ledAreaLeft,
                            static_cast<std::int32_t>(h * r.top / ht) + g.ledAreaTop,
                            static_cast<std::int32_t>(w * r.right / wt) + g.ledAreaLeft,
                            static_cast<std::int32_t>(h * r.bottom / ht) + g.ledAreaTop};
        if (!rect.Empty()) {
            d.exclusionRects.push_back(rect);
        }
    }
    d.acceptRect = {0, 0, g.imageWidth, g.imageHeight};
    const ParserSettings::EdgeDistances& fm = s.filter_margin;
    // A zero distance leaves that side at the image edge; right and bottom are measured back from
    // the physical size.
    if (fm.distance_to_left != 0) {
        d.acceptRect.left = static_cast<std::int32_t>(fm.distance_to_left * w / wt) + g.ledAreaLeft;
    }
    if (fm.distance_to_top != 0) {
        d.acceptRect.top = static_cast<std::int32_t>(fm.distance_to_top * h / ht) + g.ledAreaTop;
    }
    if (fm.distance_to_right != 0) {
        d.acceptRect.right = static_cast<std::int32_t>((g.physicalWidth - fm.distance_to_right) * w / wt) + g.ledAreaLeft;
    }
    if (fm.distance_to_bottom != 0) {
        d.acceptRect.bottom =
            static_cast<std::int32_t>((g.physicalHeight - fm.distance_to_bottom) * h / ht) + g.ledAreaTop;
    }
    // The accept rectangle is used only when it still encloses some area.
    d.acceptRectOn = !d.acceptRect.Empty();

    const double classRadius = frogBlobClassRadius * d.k2;
    // Stored squared: radius 10 at k2 2 gives 20, so 400.
    d.blobClassRadiusPx = Trunc(classRadius * classRadius);
    d.clusterRadiusPx = s.single_point_optimize.blob_cluster_radius * d.k2;
    // The merge distance never drops below 4 pixels.
    d.mainAxisMergeDistance = std::max(4, Trunc(s.parse_with_main_axis.threshold_distance_of_merging_axis * d.k2));

    // A zero LED count gives a zero gap instead of a division by zero.
    d.twoPointsGapX = p.ledCntX == 0 ? 0.0f : static_cast<float>(p.offsetX * g.ledAreaWidth / p.ledCntX);
    d.twoPointsGapY = p.ledCntY == 0 ? 0.0f : static_cast<float>(p.offsetY * g.ledAreaHeight / p.ledCntY);
    d.twoPointsOptimize = s.two_points_optimize.use;
    d.rescueTwoCloseBlobs = s.rescue_two_close_blobs.use;
    d.closeBlobDistance = static_cast<float>(s.rescue_two_close_blobs.distance_two_blob_close * d.k2);
    d.minAreaRatioForOneLargeBlob = static_cast<float>(s.rescue_two_close_blobs.min_area_ratio_for_one_large_blob);
    d.retrieve = s.retrieve_two_fingers;
    // These retrieve values are lengths and take k2; the other retrieve fields stay as set.
    for (double* length : {&d.retrieve.max_finger_height, &d.retrieve.min_two_fingers_height,
                           &d.retrieve.max_two_fingers_height, &d.retrieve.delta_tolerance,
                           &d.retrieve.distance_of_not_retrieve}) {
        *length *= d.k2;
    }

    d.maxTouchCount = MaxTouchCountOf(model.firmware, PropertySerial(p));

    d.smooth = s.smooth;
    // Smoothing distances are converted only when both sawtooth and upper fitting are set; the
    // angle turns from degrees into radians.
    if (d.smooth.distance_of_sawtooth != 0 && d.smooth.distance_for_fitting_upper != 0) {
        const double perMm = 65536.0 / (Pw + Ph);
        d.smooth.distance_of_sawtooth = Trunc(d.smooth.distance_of_sawtooth * perMm);
        d.smooth.distance_for_fitting_upper = Trunc(d.smooth.distance_for_fitting_upper * perMm);
        d.smooth.distance_for_fitting_lower = Trunc(d.smooth.distance_for_fitting_lower * perMm);
        d.smooth.angle_for_fitting = d.smooth.angle_for_fitting * std::numbers::pi / 180.0;
        d.smooth.wait_distance *= d.u;
        d.smooth.curve_segment_length *= d.u;
        // If truncation zeroed the sawtooth distance (0.01 mm at 87 units per mm is 0), it becomes
        // 1 and the upper fitting distance 10.
        if (d.smooth.distance_of_sawtooth == 0) {
            d.smooth.distance_of_sawtooth = 1;
            d.smooth.distance_for_fitting_upper = 10;
        }
    }
    d.antiJitter = s.anti_jitter;
    // An interval below 1 takes the nominal frame interval; dividing it by 100 is matched by the
    // speeds' factor of u times 100.
    if (d.antiJitter.interval_of_speed < 1) {
        d.antiJitter.interval_of_speed = nominalFrameInterval;
    }
    d.antiJitter.interval_of_speed /= 100;
    d.antiJitter.distance_to_click *= d.u;
    d.antiJitter.distance_to_move *= d.u;
    d.antiJitter.speed_of_move *= d.u * 100;
    d.antiJitter.speed_of_immove *= d.u * 100;

    d.palm = s.palm_rejector;
    // The palm rest area is an area, so it takes k2 squared.
    d.palm.palm_rest_area = Trunc(s.palm_rejector.palm_rest_area * d.k2 * d.k2);
    d.palm.palm_width = Trunc(s.palm_rejector.palm_width * d.k2);
    d.palm.distance_near_palm = Trunc(s.palm_rejector.distance_near_palm * d.k2);

    d.mergeBrokenBlobs = s.merge_broken_blobs.use;
    d.mergeDistance = static_cast<float>(s.merge_broken_blobs.distance_blobs_near * d.k2);
    return d;
}

}  // namespace KX_MT_Service
