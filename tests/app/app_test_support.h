// Test doubles for the machine hooks of the main loop, and a Qt application
// for the event filter and the thread messages.
#pragma once

#include "app/main_loop.h"
#include "win/osd.h"

#include <QCoreApplication>

#include <string>
#include <vector>

inline void ensure_core_app()
{
    static int argc = 1;
    static char name[] = "kel_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The texts queued for the next frame, as "x,y:text".
inline std::vector<std::string> queued_texts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < osd_queued(); i++) {
        int x = 0, y = 0;
        const char* text = nullptr;
        osd_entry(i, &x, &y, &text);
        texts.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + text);
    }
    return texts;
}

inline bool has_text(const std::string& wanted)
{
    for (const std::string& t : queued_texts())
        if (t == wanted)
            return true;
    return false;
}

// Records what the main loop asks of the machine.
struct fake_machine {
    static inline std::vector<int> quickloads, quicksaves;
    static inline float volume = 0.5f;
    static inline bool muted = false;
    static inline int stops = 0, plays = 0;
    static inline bool held = false;

    static void install()
    {
        quickloads.clear();
        quicksaves.clear();
        volume = 0.5f;
        muted = false;
        stops = plays = 0;
        held = false;
        machine = machine_hooks();
        machine.quickload = [](int slot) { quickloads.push_back(slot); };
        machine.quicksave = [](int slot) { quicksaves.push_back(slot); };
        machine.sound_exists = [] { return true; };
        machine.sound_is_muted = [] { return muted; };
        machine.sound_set_mute = [](bool m) { muted = m; };
        machine.sound_get_volume = [] { return volume; };
        machine.sound_set_volume = [](float v, float) { volume = v; };
        machine.sound_play = [](float) { plays++; };
        machine.sound_stop = [] { stops++; };
        machine.break_requested = [] { return held; };
        machine.game_name = [] { return "none"; };
    }
};
