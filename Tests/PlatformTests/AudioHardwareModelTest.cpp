/*
 * Exercises a simulated audio hardware service, a table of objects whose properties can be read,
 * written, listened to and made to fail on demand. A test adds devices to its own model, drives
 * the calls a client would make, and compares returned values, statuses and the logs the model
 * keeps. Logs, queued listener calls and stream answers hang on one scheduler and its manual
 * clock, so time passes only when a test drives it. Order matters throughout: injections, scripts
 * and listener registrations act only on calls made after them.
 */
#include "Platform/AudioHardware/AudioHardwareModel.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/Time/Clock.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

using Model = AudioHardwareModel;
namespace Status = AudioHardwareStatus;

// Fixes the scope and element so that only the selector varies. Properties that exist per
// direction, such as the stream configuration, mute and the virtual main volume, are written out
// with their input or output scope where they are used.
AudioPropertyAddress global(FourCharCode selector)
{
    return { selector, AudioScope::global, audioElementMain };
}

// GoogleTest builds a new fixture for each test, so devices, injections and logs never carry over
// from one test to the next.
class AudioHardwareModelTest : public ::testing::Test {
protected:
    // Has to stay the first member: the clock is taken from the scheduler and the model is built
    // on the clock, and members are initialised in the order they are declared.
    TestScheduler scheduler;
    // The scheduler's own clock, so the times the model logs can be moved and read directly from a
    // test.
    std::shared_ptr<ManualClock> clock = scheduler.clock();
    std::shared_ptr<Model> model = std::make_shared<Model>(clock);

    // Returns the object number of an input-only device whose two streams have 1 and 2 channels, 3
    // in total. Volume and mute are left out, as is a model identifier, which one test relies on
    // to see an unknown property. A second microphone in the same test is given another uid.
    AudioObjectID addMicrophone(std::string uid = "mic-1")
    {
        return model->addDevice({ .uid = uid,
            .name = "Desk Mic",
            .transportType = fourCC("usb "),
            .inputStreams = { { 1, fourCC("micr") }, { 2, fourCC("micr") } } });
    }
};

} // namespace

TEST_F(AudioHardwareModelTest, DevicesFillTheSystemListAndTheirProperties)
{
    // Every value read back below was either given in the setup or filled in by the model, which
    // shows that one addDevice call feeds the system object's list, the device's properties and
    // its streams.
    auto mic = addMicrophone();
    auto speakers = model->addDevice({ .uid = "spk",
        .name = "Speakers",
        .outputStreams = { { 2, fourCC("spkr") } },
        .volume = 0.5f,
        .muted = false });
    model->setDefaultInputDevice(mic);
    model->setDefaultOutputDevice(speakers);

    auto devices = readObjectList(*model, audioSystemObject, global(AudioSelector::devices));
    ASSERT_TRUE(devices.succeeded());
    // The comparison includes order: devices are listed in the order they were added.
    EXPECT_EQ(devices.value, (std::vector { mic, speakers }));
    EXPECT_EQ(readUInt32(*model, audioSystemObject, global(AudioSelector::defaultInputDevice)).value, mic);
    EXPECT_EQ(readString(*model, mic, global(AudioSelector::deviceUID)).value, "mic-1");
    EXPECT_EQ(readString(*model, mic, global(AudioSelector::name)).value, "Desk Mic");
    EXPECT_EQ(readUInt32(*model, mic, global(AudioSelector::transportType)).value, fourCC("usb "));
    // The setup names no rate, so this is the model's own default.
    EXPECT_EQ(readFloat64(*model, mic, global(AudioSelector::nominalSampleRate)).value, 48000.0);
    EXPECT_EQ(readUInt32(*model, mic, global(AudioSelector::isAlive)).value, 1u);

    auto input
        = readStreamConfiguration(*model, mic, { AudioSelector::streamConfiguration, AudioScope::input });
    // The sum over both input streams, 1 + 2.
    EXPECT_EQ(input.value.totalChannelCount(), 3);
    // The output side of an input-only device is an empty layout, which still has a size.
    auto output = model->getPropertyDataSize(mic, { AudioSelector::streamConfiguration, AudioScope::output });
    // A caller must not take a size of 0 as the sign of a device without output channels; it has
    // to read the layout and count them.
    EXPECT_EQ(output.value, 8u);
    auto streams = model->streams(mic, AudioScope::input);
    ASSERT_EQ(streams.size(), 2u);
    // Streams are objects with numbers of their own, so the terminal type is asked of the stream
    // and not of the device. Index 1 is the two-channel stream of the setup.
    EXPECT_EQ(readUInt32(*model, streams[1], global(AudioSelector::terminalType)).value, fourCC("micr"));

    // A property the device lacks, and an object that does not exist.
    EXPECT_EQ(readString(*model, mic, global(AudioSelector::modelUID)).status, Status::unknownProperty);
    // Devices do have a name, so only the number 999 can be the reason for this failure. The two
    // statuses keep a missing property apart from a missing object.
    EXPECT_EQ(readString(*model, 999, global(AudioSelector::name)).status, Status::badObject);
}

TEST_F(AudioHardwareModelTest, ReadsFitTheRoomAndTheType)
{
    auto mic = addMicrophone();
    auto other = addMicrophone("mic-2");
    auto devices = global(AudioSelector::devices);

    // A list is cut to the room given; a scalar needs its full size.
    auto cut = model->getPropertyData(audioSystemObject, devices, 5);
    // The last argument is the room in bytes. Five bytes hold one object number of 4 bytes with 1
    // left over, so the second device is dropped and no partial number is returned. The read still
    // counts as a success, which means a caller cannot tell from the status that the list was cut.
    ASSERT_TRUE(cut.succeeded());
    EXPECT_EQ(std::get<std::vector<AudioObjectID>>(cut.value), std::vector { mic });
    // The rate is a 64-bit float and needs 8 bytes; with 4 the read fails and returns no part of
    // it.
    EXPECT_EQ(model->getPropertyData(mic, global(AudioSelector::nominalSampleRate), 4).status,
        Status::badPropertySize);
    // A typed read of another type fails rather than reinterpreting the value.
    EXPECT_EQ(
        readUInt32(*model, mic, global(AudioSelector::nominalSampleRate)).status, Status::badPropertySize);

    // A null string reference reads as absent with success.
    model->setProperty(other, global(AudioSelector::name), AudioStringValue { std::nullopt });
    // A caller therefore has to test the value as well as the status before using the string.
    auto name = readString(*model, other, global(AudioSelector::name));
    EXPECT_TRUE(name.succeeded());
    EXPECT_EQ(name.value, std::nullopt);
}

// An injected rule answers in place of the model when the call, object and selector it names all
// match. A field that is left out matches anything, and a rule without a count never runs out.
TEST_F(AudioHardwareModelTest, InjectedStatusesMatchTheirCallAndRunOut)
{
    auto mic = addMicrophone();
    auto other = addMicrophone("mic-2");
    auto layout = AudioPropertyAddress { AudioSelector::streamConfiguration, AudioScope::input };

    // Names the call, the device and the selector, so each successful read below is outside the
    // rule in one respect: another call, another device, or the two permitted uses already spent.
    model->injectStatus({ .call = Model::Call::getPropertyData,
        .object = mic,
        .selector = AudioSelector::streamConfiguration,
        .status = Status::unspecified,
        .times = 2 });
    // The size still reads, the data fails twice, then reads again; another device is untouched.
    EXPECT_TRUE(model->getPropertyDataSize(mic, layout).succeeded());
    EXPECT_TRUE(readStreamConfiguration(*model, other, layout).succeeded());
    EXPECT_EQ(readStreamConfiguration(*model, mic, layout).status, Status::unspecified);
    EXPECT_EQ(readStreamConfiguration(*model, mic, layout).status, Status::unspecified);
    EXPECT_TRUE(readStreamConfiguration(*model, mic, layout).succeeded());

    // Without a count the injection stays; only the first matching rule answers.
    model->injectStatus({ .call = Model::Call::getPropertyDataSize, .status = fourCC("stop") });
    // Matches the same calls as the rule before it. Since that one has no count, this one never
    // gets its turn.
    model->injectStatus({ .call = Model::Call::getPropertyDataSize, .status = fourCC("late") });
    // Repeated because a single read could not tell a lasting rule from one that is used up.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(model->getPropertyDataSize(audioSystemObject, global(AudioSelector::devices)).status,
            static_cast<OSStatus>(fourCC("stop")));
    // Has to remove both rules: if only the first went, the next size read would answer with the
    // second.
    model->clearInjections();
    EXPECT_TRUE(model->getPropertyDataSize(audioSystemObject, global(AudioSelector::devices)).succeeded());
}

TEST_F(AudioHardwareModelTest, ScriptedReadsComeBeforeTheStoredValue)
{
    // The stored value is 1 and the scripted values are 0, so each read shows which of the two it
    // came from.
    auto speakers
        = model->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } }, .muted = true });
    AudioPropertyAddress mute { AudioSelector::mute, AudioScope::output };
    // The script belongs to one object and address. Each read takes one entry, and a failure entry
    // is used up like a value: the reads give 0, a failure, 0, and from the fourth on the stored
    // 1.
    model->scriptReads(speakers, mute,
        { Model::ScriptedRead::of(std::uint32_t { 0 }), Model::ScriptedRead::failure(Status::unspecified),
            Model::ScriptedRead::of(std::uint32_t { 0 }) });

    EXPECT_EQ(readUInt32(*model, speakers, mute).value, 0u);
    EXPECT_EQ(readUInt32(*model, speakers, mute).status, Status::unspecified);
    EXPECT_EQ(readUInt32(*model, speakers, mute).value, 0u);
    EXPECT_EQ(readUInt32(*model, speakers, mute).value, 1u);
    // Read a second time to show that the stored value, unlike the script, is not consumed.
    EXPECT_EQ(readUInt32(*model, speakers, mute).value, 1u);
}

// Makes five writes, two accepted and three refused for different reasons, then checks that the
// log holds all of them while the table holds only the accepted ones.
TEST_F(AudioHardwareModelTest, WritesAreLoggedWithTheirTimeAndStatus)
{
    auto mic = addMicrophone();
    auto speakers
        = model->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } }, .muted = false });
    AudioPropertyAddress mute { AudioSelector::mute, AudioScope::output };
    auto defaultInput = global(AudioSelector::defaultInputDevice);
    // Log entries are stamped from the continuous clock, so the expected times have to be taken
    // from the same kind.
    auto start = clock->now(ClockKind::continuous);

    EXPECT_EQ(
        model->setPropertyData(audioSystemObject, defaultInput, std::uint32_t { mic }), Status::noError);
    clock->advance(20ms);
    EXPECT_EQ(model->setPropertyData(speakers, mute, std::uint32_t { 1 }), Status::noError);
    // A float is 4 bytes long, just like the integer stored here, so it is the type that is
    // refused and not the length.
    EXPECT_EQ(model->setPropertyData(speakers, mute, 1.0f), Status::badPropertySize);
    // The name is read-only to clients. The model's setProperty is a separate way in that changes
    // the table directly, which other tests use to prepare values.
    EXPECT_EQ(model->setPropertyData(mic, global(AudioSelector::name), AudioStringValue { "x" }),
        Status::illegalOperation);
    // Has no object or selector, so it would hit whichever write came next; the single use keeps
    // it to the mute write below.
    model->injectStatus({ .call = Model::Call::setPropertyData, .status = fourCC("busy"), .times = 1 });
    EXPECT_EQ(
        model->setPropertyData(speakers, mute, std::uint32_t { 0 }), static_cast<OSStatus>(fourCC("busy")));

    auto log = model->writes();
    // Entries are in call order: 0 is the default input, 1 the accepted mute, 2 the wrong type, 3
    // the read-only name and 4 the injected failure.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].time, start);
    EXPECT_EQ(log[0].object, audioSystemObject);
    EXPECT_EQ(log[0].address, defaultInput);
    EXPECT_EQ(log[1].time, start + 20ms);
    EXPECT_EQ(log[1].value, AudioPropertyValue { std::uint32_t { 1 } });
    EXPECT_EQ(log[1].status, Status::noError);
    EXPECT_EQ(log[4].status, static_cast<OSStatus>(fourCC("busy")));
    // Only the successful writes changed the table.
    EXPECT_EQ(readUInt32(*model, speakers, mute).value, 1u);
    EXPECT_EQ(readUInt32(*model, audioSystemObject, defaultInput).value, mic);
    // The answers agree with the writes above: mute was accepted, the name was an illegal
    // operation.
    EXPECT_EQ(model->isPropertySettable(speakers, mute).value, true);
    EXPECT_EQ(model->isPropertySettable(mic, global(AudioSelector::name)).value, false);
}

TEST_F(AudioHardwareModelTest, ListenersRunOnTheirQueueOrAtOnceAndAreRemovedByIdentity)
{
    auto queue = std::make_shared<SerialQueue>("listeners", workerExecutor());
    // The listeners hold a reference to this local while the model belongs to the fixture and
    // outlives it, so no change may be fired once the test body has ended.
    std::vector<std::string> calls;
    // Builds a new listener object on every call, even for the same name. An entry is the name and
    // the number of addresses received, such as "direct:2".
    auto record = [&](std::string who) {
        return makeAudioPropertyListener([&calls, who](const std::vector<AudioPropertyAddress>& changed) {
            calls.push_back(who + ":" + std::to_string(changed.size()));
        });
    };
    // Kept in variables because a listener is removed by object identity, so the one that was
    // registered is needed again later.
    auto queued = record("queued");
    auto direct = record("direct");
    auto devices = global(AudioSelector::devices);
    auto defaultInput = global(AudioSelector::defaultInputDevice);

    ASSERT_EQ(model->addPropertyListener(audioSystemObject, devices, queue, queued), Status::noError);
    // A null queue means the listener is called inside the change itself, on the caller's stack.
    ASSERT_EQ(model->addPropertyListener(audioSystemObject, defaultInput, nullptr, direct), Status::noError);
    EXPECT_EQ(model->addPropertyListener(999, devices, nullptr, direct), Status::badObject);

    // One call per listener, with every reported address; the queued one waits for its queue.
    model->fireChange(audioSystemObject, { devices, defaultInput });
    // This listener is registered for the default input only, yet it gets the whole batch of two
    // addresses. A listener therefore has to look through the list and cannot assume that every
    // entry is its own.
    EXPECT_EQ(calls, std::vector<std::string> { "direct:2" });
    scheduler.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string> { "direct:2", "queued:2" }));

    // Removal needs the same queue and the same listener object.
    EXPECT_NE(model->removePropertyListener(audioSystemObject, devices, nullptr, queued), Status::noError);
    // The name is the same but the object is new, so it matches no registration.
    EXPECT_NE(
        model->removePropertyListener(audioSystemObject, devices, queue, record("queued")), Status::noError);
    EXPECT_EQ(model->removePropertyListener(audioSystemObject, devices, queue, queued), Status::noError);
    EXPECT_EQ(model->listenerCount(audioSystemObject, devices), 0u);
    calls.clear();
    // The second argument chooses whose listeners are called and the optional third replaces what
    // they are told. Nobody listens for the device list any more, so nothing is called, whatever
    // is reported.
    model->fireChange(
        audioSystemObject, { devices }, std::vector { global(AudioSelector::isRunningSomewhere) });
    EXPECT_TRUE(calls.empty());
    // The default input selects the listener, and the reported list is passed on as given,
    // duplicates included, which makes the count 3.
    model->fireChange(audioSystemObject, { defaultInput }, std::vector { devices, devices, devices });
    EXPECT_EQ(calls, std::vector<std::string> { "direct:3" });

    // Names a selector but no object, so registrations for the default input fail while the one
    // for the device list below still succeeds.
    model->injectStatus({ .call = Model::Call::addPropertyListener,
        .selector = AudioSelector::defaultInputDevice,
        .status = fourCC("fail") });
    EXPECT_EQ(model->addPropertyListener(audioSystemObject, defaultInput, nullptr, direct),
        static_cast<OSStatus>(fourCC("fail")));
    EXPECT_EQ(model->addPropertyListener(audioSystemObject, devices, nullptr, direct), Status::noError);
}

// The model does not reuse a freed number by itself, but a test can ask for one to play the case
// where a remembered number suddenly means another device.
TEST_F(AudioHardwareModelTest, RemovedDeviceNumbersCanBeGivenToAnotherDevice)
{
    auto first = addMicrophone("first");
    auto listener = makeAudioPropertyListener([](const auto&) {});
    // Registered only so that there is something for the removal to clean up.
    ASSERT_EQ(model->addPropertyListener(first, global(AudioSelector::isAlive), nullptr, listener),
        Status::noError);
    // Takes the device's registrations with it. If they stayed, they would pass to whichever
    // device is given the same number later.
    model->removeDevice(first);
    EXPECT_TRUE(model->listeners().empty());
    EXPECT_TRUE(readObjectList(*model, audioSystemObject, global(AudioSelector::devices)).value.empty());

    auto second = addMicrophone("second");
    // The first number is free again by now, yet automatic numbering does not return it.
    EXPECT_NE(second, first);
    auto recycled = model->addDevice({ .id = first, .uid = "third" });
    EXPECT_EQ(recycled, first);
    EXPECT_EQ(readString(*model, first, global(AudioSelector::deviceUID)).value, "third");
    // The reused number comes last because the list follows the order of adding, not the history
    // of the number.
    EXPECT_EQ(readObjectList(*model, audioSystemObject, global(AudioSelector::devices)).value,
        (std::vector { second, first }));
}

// The virtual main volume is stored with the device, but the ordinary property calls deny it. It
// can be reached only through functions that are first resolved by name from the service.
TEST_F(AudioHardwareModelTest, TheVirtualMainVolumeLivesBehindTheHardwareService)
{
    auto speakers
        = model->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } }, .volume = 0.25f });
    AudioPropertyAddress volume { AudioSelector::virtualMainVolume, AudioScope::output };
    EXPECT_FALSE(model->hasProperty(speakers, volume));
    EXPECT_EQ(readFloat32(*model, speakers, volume).status, Status::unknownProperty);

    auto resolver = model->serviceResolver();
    auto get = resolver->resolveGetPropertyData();
    auto set = resolver->resolveSetPropertyData();
    auto settable = resolver->resolveIsPropertySettable();
    // A function that cannot be resolved comes back empty, so this has to hold before any of the
    // three is called.
    ASSERT_TRUE(get && set && settable);
    EXPECT_EQ(std::get<float>(get(speakers, volume, 4).value), 0.25f);
    EXPECT_TRUE(settable(speakers, volume).value);
    // Writes 0 over the stored 0.25, so the next check cannot pass on the old value.
    EXPECT_EQ(set(speakers, volume, 0.0f), Status::noError);
    // Looks into the table itself, past both client paths, and so finds the value that hasProperty
    // denies for the same address.
    EXPECT_EQ(std::get<float>(*model->property(speakers, volume)), 0.0f);
    ASSERT_EQ(model->writes().size(), 1u);
    // Service writes share the log with ordinary ones, and this flag is what tells them apart.
    EXPECT_TRUE(model->writes()[0].throughService);

    // Availability is kept per function: the setter now resolves to nothing while the getter still
    // resolves.
    model->setServiceFunctionAvailable(Model::Call::serviceSetPropertyData, false);
    EXPECT_FALSE(resolver->resolveSetPropertyData());
    EXPECT_TRUE(resolver->resolveGetPropertyData());

    // Functions resolved earlier do not keep the model alive.
    model.reset();
    // The reset drops the fixture's reference while the resolver and the function are still held.
    // The call must then notice that the model is gone and answer as for an unknown object. This
    // has to come last, since the fixture's pointer is null from here on.
    EXPECT_EQ(get(speakers, volume, 4).status, Status::badObject);
}

TEST_F(AudioHardwareModelTest, DataReadsAreLoggedWithTheirTimePathAndStatus)
{
    auto speakers = model->addDevice(
        { .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } }, .volume = 0.5f, .muted = false });
    AudioPropertyAddress volume { AudioSelector::virtualMainVolume, AudioScope::output };
    AudioPropertyAddress mute { AudioSelector::mute, AudioScope::output };
    // The volume can be read only through the service, so this function supplies the entry that is
    // marked as such in the log.
    auto get = model->serviceResolver()->resolveGetPropertyData();
    auto start = clock->now(ClockKind::continuous);

    EXPECT_TRUE(readUInt32(*model, speakers, mute).succeeded());
    clock->advance(100ms);
    EXPECT_TRUE(get(speakers, volume, 4).succeeded());
    // Applies to the next ordinary data read, which is then logged with its failure status.
    model->injectStatus({ .call = Model::Call::getPropertyData, .status = Status::unspecified, .times = 1 });
    EXPECT_EQ(readUInt32(*model, speakers, mute).status, Status::unspecified);

    auto log = model->reads();
    // One entry per data read, failed ones included: the mute at the start, the volume 100 ms
    // later, and the injected failure.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].time, start);
    EXPECT_EQ(log[0].address, mute);
    EXPECT_FALSE(log[0].throughService);
    EXPECT_EQ(log[1].time, start + 100ms);
    EXPECT_EQ(log[1].address, volume);
    EXPECT_TRUE(log[1].throughService);
    EXPECT_EQ(log[2].status, Status::unspecified);
    // Sizes are not data reads.
    EXPECT_TRUE(model->getPropertyDataSize(speakers, mute).succeeded());
    EXPECT_EQ(model->reads().size(), 3u);
    model->clearReads();
    EXPECT_TRUE(model->reads().empty());
}

// A device change event compares each listened property with the value last seen and calls
// listeners only where it differs. Stream activity raises such events too once it is switched on.
TEST_F(AudioHardwareModelTest, ADeviceChangeEventCallsOnlyTheListenersOfChangedValuesAndStreamsRaiseOne)
{
    auto speakers = model->addDevice({ .uid = "spk", .outputStreams = { { 1, fourCC("spkr") } } });
    model->setDefaultOutputDevice(speakers);
    // Counts per selector, so a call for a property that did not change would add a key and fail
    // the comparison.
    std::map<FourCharCode, int> calls;
    auto listener = makeAudioPropertyListener([&](const std::vector<AudioPropertyAddress>& changed) {
        for (const auto& address : changed)
            ++calls[address.selector];
    });
    // Registering also takes the value that later events are compared with, so it has to come
    // before the rate is changed.
    for (auto selector : { AudioSelector::nominalSampleRate, AudioSelector::isAlive, AudioSelector::isRunningSomewhere })
        ASSERT_EQ(model->addPropertyListener(speakers, global(selector), nullptr, listener), Status::noError);

    // Only what differs from the value seen at registration, and only once.
    model->setProperty(speakers, global(AudioSelector::nominalSampleRate), 44100.0);
    // The first event finds 44100 in place of the rate seen at registration and calls the
    // listener. That becomes the value last seen, so the second event finds no difference and the
    // count stays at 1.
    model->raiseDeviceChange(speakers);
    model->raiseDeviceChange(speakers);
    EXPECT_EQ(calls, (std::map<FourCharCode, int> { { AudioSelector::nominalSampleRate, 1 } }));

    // With the switch, a stream that starts and stops running flips the running state, and its
    // events reach only that property's listeners.
    calls.clear();
    model->setStreamActivityEvents(true);
    auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, AudioChannelLayout::interleaved);
    // Opens on the default output device, which is why the speakers were made the default above.
    auto stream = model->openDefaultOutputStream(*format).value;
    ASSERT_EQ(stream->start(), Status::noError);
    ASSERT_EQ(stream->uncork(), Status::noError);
    EXPECT_EQ(readUInt32(*model, speakers, global(AudioSelector::isRunningSomewhere)).value, 1u);
    ASSERT_EQ(stream->cork(), Status::noError);
    stream->close();
    // One call for the running state going to 1 and one for it going back. The rate and alive
    // listeners share this callback and must not have been called at all.
    EXPECT_EQ(calls, (std::map<FourCharCode, int> { { AudioSelector::isRunningSomewhere, 2 } }));
}

TEST_F(AudioHardwareModelTest, EachDrainGetsItsOwnAnswerAndAFlushCancelsThePendingOnesOutsideTheCall)
{
    auto speakers = model->addDevice({ .uid = "spk", .outputStreams = { { 1, fourCC("spkr") } } });
    model->setDefaultOutputDevice(speakers);
    // Runs the same steps for both ways the simulated server can treat pending drains on a flush;
    // the client must see the same answers in either case.
    for (bool overtakes : { false, true }) {
        SCOPED_TRACE(overtakes ? "the flush overtakes the server's drains" : "the server drops them");
        model->output().setFlushOvertakesDrains(overtakes);
        auto format = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, AudioChannelLayout::interleaved);
        auto stream = model->openDefaultOutputStream(*format).value;
        ASSERT_EQ(stream->start(), Status::noError);
        // The drain callbacks write here through a reference, so the stream is closed at the end
        // of each round, before this vector goes away.
        std::vector<std::pair<int, AudioOutputDrainResult>> answers;
        auto drain = [&](int which) {
            return stream->drain([&answers, which](AudioOutputDrainResult result) { answers.emplace_back(which, result); });
        };
        // Two drains pending at once: a flush cancels both, after the call.
        ASSERT_EQ(stream->write(std::vector<float>(4800)), Status::noError);
        // Time does not move between here and the flush, so none of the 100 ms of audio is heard
        // and both drains are still pending.
        ASSERT_EQ(stream->uncork(), Status::noError);
        ASSERT_EQ(drain(1), Status::noError);
        ASSERT_EQ(stream->write(std::vector<float>(4800)), Status::noError);
        ASSERT_EQ(drain(2), Status::noError);
        ASSERT_EQ(stream->cork(), Status::noError);
        ASSERT_EQ(stream->flush(), Status::noError);
        EXPECT_TRUE(answers.empty()) << "never inside the call";
        // The cancellations are posted and not called directly, so the scheduler has to run before
        // they arrive.
        scheduler.advance(1ms);
        EXPECT_EQ(answers, (std::vector<std::pair<int, AudioOutputDrainResult>> {
                               { 1, AudioOutputDrainResult::cancelled }, { 2, AudioOutputDrainResult::cancelled } }));

        // Later drains are each answered when the frames written before them were heard.
        answers.clear();
        ASSERT_EQ(stream->write(std::vector<float>(4800)), Status::noError);
        ASSERT_EQ(stream->uncork(), Status::noError);
        // Covers only the 4800 frames written so far; those written after it count towards the
        // next drain.
        ASSERT_EQ(drain(3), Status::noError);
        ASSERT_EQ(stream->write(std::vector<float>(4800)), Status::noError);
        ASSERT_EQ(drain(4), Status::noError);
        scheduler.advance(111ms); // 100 ms of frames and the 10 ms latency
        EXPECT_EQ(answers, (std::vector<std::pair<int, AudioOutputDrainResult>> { { 3, AudioOutputDrainResult::drained } }));
        // Drain 4 has 9600 frames before it, 200 ms at 48 kHz, and with the 10 ms latency falls
        // due at 210 ms. The two steps add up to 211 ms, whereas the first stopped at 111 ms, just
        // past the 110 ms of drain 3.
        scheduler.advance(100ms);
        EXPECT_EQ(answers, (std::vector<std::pair<int, AudioOutputDrainResult>> {
                               { 3, AudioOutputDrainResult::drained }, { 4, AudioOutputDrainResult::drained } }));
        stream->close();
    }
}
