// Placeholder until the PulseAudio back end lands: reads volume 0 and not muted, and changes nothing.
#include "Services.h"
#include <cstdio>

namespace Platform {
namespace {
class NoVolume : public VolumeService {
public:
    NoVolume() { std::fprintf(stderr, "parlora: system volume control is not available\n"); }
    double volume() override { return 0.0; }
    void setVolume(double) override {}
    bool mute() override { return false; }
    void setMute(bool) override {}
};
} // namespace
VolumeService* createPulseVolumeService() { return new NoVolume; }
} // namespace Platform
