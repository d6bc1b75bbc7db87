// The shell's sound: the "Sound" settings reaching the SPU, the device chosen
// by its GUID at start-up, the stream's hooks and a reconfiguration.

#include "app/config.h"
#include "app/main_loop.h"
#include "app/sound_setup.h"
#include "core/machine/machine.h"
#include "spu/spu.h"
#include "win/sound_output.h"
#include "win/sound_stream.h"

#include <gtest/gtest.h>

namespace {

struct sound_setup : testing::Test {
    void TearDown() override
    {
        // The SPU goes first, while the output its stream was made on is still open. Deleting null
        // is harmless for the tests that made none.
        delete the_spu;
        the_spu = nullptr;
        close_sound_output();
        // These are globals; without the reset a later test would start from this one's settings
        // and hooks.
        settings = kel_config{};
        spu_settings = spu_sound_settings{};
        spu_stream_factory = nullptr;
        machine = machine_hooks{};
    }
};

TEST_F(sound_setup, the_settings_reach_the_spu)
{
    settings.frequency_auto = true;
    settings.frequency = 22050;
    settings.latency = 45;
    settings.sound_sync = false;
    settings.reverb = false;
    settings.interpolate = false;
    settings.hotkeys[hotkey_sound_status] = 0x44;
    apply_sound_settings();
    EXPECT_EQ(spu_settings.frequency, 44100); // automatic
    EXPECT_EQ(spu_settings.latency, 45);
    EXPECT_FALSE(spu_settings.sync);
    EXPECT_FALSE(spu_settings.reverb);
    EXPECT_FALSE(spu_settings.interpolate);
    EXPECT_EQ(spu_hotkeys.sound_status, 0x44);
    EXPECT_EQ(spu_stream_factory, &create_sound_stream);
    // The 22050 stayed in settings while automatic was on, so turning automatic off is enough to
    // bring it out.
    settings.frequency_auto = false;
    apply_sound_settings();
    EXPECT_EQ(spu_settings.frequency, 22050);
}

TEST_F(sound_setup, the_device_setting_chooses_by_guid_else_the_first_device)
{
    ASSERT_NE(find_sound_device(sound_guid{}), sound_device_list); // fills the list
    ASSERT_NE(sound_device_list->next, nullptr);
    sound_device_entry* second = sound_device_list->next;
    struct choice_case {
        std::optional<guid_bytes> setting;
        sound_device_entry* chosen;
    };
    guid_bytes unknown{};
    unknown[5] = 9;
    // No setting takes the first device, a listed GUID takes its own device, and a GUID that fits
    // no device falls back to the first.
    const choice_case cases[] = {{std::nullopt, sound_device_list}, {*second->guid, second}, {unknown, sound_device_list}};
    for (const choice_case& c : cases) {
        settings.sound_device = c.setting;
        EXPECT_TRUE(open_sound_output());
        EXPECT_EQ(sound_device, c.chosen);
        // Closed again so that the next case makes its own choice.
        sound_shutdown();
    }
}

TEST_F(sound_setup, hooks_drive_the_stream_and_a_new_device_or_rate_remakes_it)
{
    settings.sound_device = std::nullopt;
    ASSERT_TRUE(open_sound_output());
    // The order matters: the device is open and the settings have installed the stream factory
    // before connect_sound_hooks, after which the SPU has a playing stream.
    apply_sound_settings();
    the_spu = new spu();
    connect_sound_hooks();
    ASSERT_NE(the_spu->stream, nullptr);
    EXPECT_TRUE(the_spu->stream->is_playing());
    ASSERT_TRUE(machine.sound_exists());
    machine.sound_set_mute(true);
    EXPECT_TRUE(machine.sound_is_muted());
    machine.sound_set_volume(0.25f, 0.0f);
    // 0.25 is exact in binary, so the floats can be compared for equality.
    EXPECT_EQ(machine.sound_get_volume(), 0.25f);
    machine.sound_stop();
    EXPECT_FALSE(the_spu->stream->is_playing());
    machine.sound_play(1.0f);
    EXPECT_TRUE(the_spu->stream->is_playing());

    sound_device_entry* second = sound_device_list->next;
    ASSERT_NE(second, nullptr);
    reconfigure_sound(second, 44100, 20);
    EXPECT_EQ(sound_device, second);
    EXPECT_EQ(settings.sound_device, second->guid);
    ASSERT_NE(the_spu->stream, nullptr);
    EXPECT_NE(the_spu->reverb, nullptr);
    EXPECT_FALSE(the_spu->stream->is_muted()); // a new stream

    // While automatic is on, apply_sound_settings gives 44100 whatever the setting says, so the
    // 22050 asked for below needs it off.
    settings.frequency_auto = false;
    reconfigure_sound(second, 22050, 30);
    EXPECT_EQ(spu_settings.frequency, 22050);
    EXPECT_EQ(settings.frequency, 22050);
    EXPECT_EQ(settings.latency, 30);
    // CD audio has 44100 samples a second, twice the output rate now chosen, so the step has to
    // follow the new rate.
    EXPECT_EQ(the_spu->cdda_step, 8192u);
    EXPECT_TRUE(the_spu->stream->is_playing());
}

} // namespace
