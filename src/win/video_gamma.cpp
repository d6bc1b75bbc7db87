// The gamma ramp: one 256-entry table for red, green and blue, built from the
// gamma, brightness and contrast settings.
#include "win/video.h"

#include <cmath>

float video_gamma = 1.0f;
float video_brightness = 0.0f;
float video_contrast = 0.0f;

void video_gamma_ramp(uint16_t ramp[256])
{
    for (int i = 0; i < 256; i++) {
        double x = (i * (1.0 / 255.0) + video_brightness - 0.5) * (video_contrast + 1.0) + 0.5;
        if (!(x > 0.0))
            x = 0.0;
        else if (x >= 1.0)
            x = 1.0;
        ramp[i] = static_cast<uint16_t>(std::floor(std::pow(x, static_cast<double>(video_gamma)) * 65535.0 + 0.5));
    }
}
