// A PullPoint subscription against the simulated camera: events arrive, the subscription outlives
// short lifetimes, refused renewals, reboots and skewed clocks without a storm of requests, a wrong
// password stops it at once, and stopping unsubscribes without waiting for the pull under way.
#include "onvif/events.h"
#include "onvif/camera_auth.h"
#include "support/camera_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace ostrivo::onvif {
namespace {

using namespace std::chrono_literals;

EventPacing quick() {
    EventPacing p;
    p.pull_timeout = 2s;
    p.backoff = {200ms, 400ms};
    p.empty_pull_gap = 500ms;
    return p;
}

// Runs one subscription on its own thread and keeps what it reports.
class Subscriber {
public:
    Subscriber(const test::CameraSimulator& camera, EventPacing pacing, std::string password = "secret")
        : sub_(camera.device_url(), "admin", std::move(password), std::move(pacing)) {
        thread_ = std::jthread([this] {
            sub_.run({.events = [this](std::vector<CameraEvent> events) {
                          std::lock_guard lock(mutex_);
                          for (auto& e : events) events_.push_back(std::move(e));
                      },
                      .status = [this](const SubscriptionStatus& s) {
                          std::lock_guard lock(mutex_);
                          states_.push_back(s.state);
                      }});
            std::lock_guard lock(mutex_);
            returned_ = true;
        });
    }
    ~Subscriber() { stop(); }

    void stop() {
        sub_.stop();
        if (thread_.joinable()) thread_.join();
    }

    template <typename Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 8000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return pred();
    }

    std::vector<CameraEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<SubscriptionState> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    bool returned() {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    std::size_t motion_events(bool active) {
        std::lock_guard lock(mutex_);
        return std::ranges::count_if(events_, [&](const CameraEvent& e) {
            return e.kind == EventKind::Motion && e.active == active && e.property_operation == "Changed";
        });
    }

private:
    EventSubscription sub_;
    std::mutex mutex_;
    std::vector<CameraEvent> events_;
    std::vector<SubscriptionState> states_;
    bool returned_ = false;
    std::jthread thread_;
};

class Events : public testing::Test {
protected:
    void SetUp() override { forget_camera_logins(); }
};

TEST_F(Events, ArriveInOrderWithTheInitialState) {
    test::CameraSimulator camera;
    Subscriber sub(camera, quick());
    // The state a camera sends to a new subscription, then the one after SetSynchronizationPoint.
    ASSERT_TRUE(sub.wait_for([&] { return sub.events().size() >= 2; }));
    for (const auto& e : sub.events()) {
        EXPECT_EQ(e.property_operation, "Initialized");
        EXPECT_EQ(e.kind, EventKind::Motion);
        EXPECT_EQ(e.active, false);
    }
    ASSERT_TRUE(sub.wait_for([&] { return camera.pulls_waiting() == 1; }));
    camera.set_motion(true);
    ASSERT_TRUE(sub.wait_for([&] { return sub.motion_events(true) == 1; })) << "the change never arrived";
    camera.set_motion(false);
    ASSERT_TRUE(sub.wait_for([&] { return sub.motion_events(false) == 1; }));
    auto ops = camera.operations();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0], "GetServices");
    EXPECT_EQ(ops[1], "CreatePullPointSubscription");
    EXPECT_EQ(ops[2], "SetSynchronizationPoint");
    EXPECT_EQ(camera.count("CreatePullPointSubscription"), 1u);
}

// A camera that grants 3 s of a minute asked: renewed in time, never lost, pulls no longer than that;
// with the camera's clock hours off the same holds (its TerminationTime is read against its
// CurrentTime, never against ours).
TEST_F(Events, ShortLifetimesAreRenewedInTimeWhateverTheCameraClock) {
    for (auto offset : {0h, 5h, -30h}) {
        forget_camera_logins();
        auto scenario = test::scenario_named("default");
        scenario.events_max_lifetime = 3s;
        scenario.clock_offset = offset;
        test::CameraSimulator camera(scenario);
        {
            Subscriber sub(camera, quick());
            std::this_thread::sleep_for(7s);
            EXPECT_EQ(camera.count("CreatePullPointSubscription"), 1u) << "offset " << offset.count() << " h";
            auto renewals = camera.count("Renew");
            EXPECT_GE(renewals, 2u) << "offset " << offset.count() << " h";
            EXPECT_LE(renewals, 5u) << "a renewal storm, offset " << offset.count() << " h";
            EXPECT_LE(camera.count("PullMessages"), 12u);
            camera.set_motion(true);
            EXPECT_TRUE(sub.wait_for([&] { return sub.motion_events(true) == 1; }));
        }
    }
}

// A refused Renew, and a camera that forgets every subscription (a reboot): subscribed anew, events
// still arrive, and the refused subscription is ended rather than left to hold a place.
TEST_F(Events, RefusedRenewalAndRebootSubscribeAnew) {
    auto scenario = test::scenario_named("default");
    scenario.events_max_lifetime = 2s;
    scenario.events_refuse_renew = true;
    scenario.events_max_subscriptions = 1;
    test::CameraSimulator camera(scenario);
    Subscriber sub(camera, quick());
    ASSERT_TRUE(sub.wait_for([&] { return camera.count("CreatePullPointSubscription") >= 2; }));
    EXPECT_GE(camera.count("Unsubscribe"), 1u);
    ASSERT_TRUE(sub.wait_for([&] { return camera.pulls_waiting() == 1; }));
    camera.set_motion(true);
    EXPECT_TRUE(sub.wait_for([&] { return sub.motion_events(true) == 1; }));

    auto scenario2 = scenario;
    scenario2.events_refuse_renew = false;
    scenario2.events_max_lifetime = 60s;
    camera.set_scenario(scenario2);
    ASSERT_TRUE(sub.wait_for([&] { return camera.pulls_waiting() == 1; }));
    auto made = camera.count("CreatePullPointSubscription");
    camera.forget_subscriptions();
    ASSERT_TRUE(sub.wait_for([&] { return camera.count("CreatePullPointSubscription") == made + 1; }))
        << "a rebooted camera was not subscribed again";
    ASSERT_TRUE(sub.wait_for([&] { return camera.pulls_waiting() == 1; }));
    camera.set_motion(false);
    EXPECT_TRUE(sub.wait_for([&] { return sub.motion_events(false) == 1; }));
}

// A wrong password: at most two refused logins, then the subscription stops for good.
TEST_F(Events, WrongPasswordStopsAfterAtMostTwoRefusals) {
    for (const char* name : {"default", "clock-ahead", "digest"}) {
        forget_camera_logins();
        test::CameraSimulator camera(test::scenario_named(name));
        Subscriber sub(camera, quick(), "wrong");
        ASSERT_TRUE(sub.wait_for([&] { return sub.returned(); })) << name;
        auto states = sub.states();
        ASSERT_GE(states.size(), 2u) << name;
        EXPECT_EQ(states[states.size() - 2], SubscriptionState::Refused) << name;
        std::this_thread::sleep_for(500ms);
        EXPECT_LE(camera.refused_logins(), 2u) << name;
    }
}

// Stop during a long pull: Unsubscribe is sent and run() returns well before the pull would end.
TEST_F(Events, StopUnsubscribesWithoutWaitingForThePull) {
    test::CameraSimulator camera;
    auto pacing = quick();
    pacing.pull_timeout = 30s;
    Subscriber sub(camera, pacing);
    ASSERT_TRUE(sub.wait_for([&] { return camera.pulls_waiting() == 1; }));
    auto start = std::chrono::steady_clock::now();
    sub.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(camera.count("Unsubscribe"), 1u);
    EXPECT_EQ(camera.subscriptions(), 0u);
}

// A camera that answers every pull at once with nothing does not make us spin; one that takes
// absolute times only gets them; one without an events service is left alone.
TEST_F(Events, PacingAbsoluteTimesAndNoService) {
    {
        auto scenario = test::scenario_named("default");
        scenario.events_pull_returns_at_once = true;
        test::CameraSimulator camera(scenario);
        Subscriber sub(camera, quick());
        std::this_thread::sleep_for(3s);
        EXPECT_LE(camera.count("PullMessages"), 8u) << "pulls that come back empty at once must be paced";
    }
    {
        auto scenario = test::scenario_named("default");
        scenario.events_absolute_times_only = true;
        scenario.events_max_lifetime = 3s;
        test::CameraSimulator camera(scenario);
        Subscriber sub(camera, quick());
        ASSERT_TRUE(sub.wait_for([&] { return camera.count("Renew") >= 1; }));
        EXPECT_EQ(camera.count("CreatePullPointSubscription"), 2u);
        EXPECT_EQ(camera.subscriptions(), 1u);
    }
    {
        auto scenario = test::scenario_named("default");
        scenario.overrides["GetServices"] = test::SimReply{500, test::soap_fault("not supported")};
        scenario.overrides["GetCapabilities"] = test::SimReply{
            200, test::soap_reply("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>"
                                  "http://127.0.0.1:1/onvif/media_service</tt:XAddr></tt:Media></tds:Capabilities>"
                                  "</tds:GetCapabilitiesResponse>")};
        test::CameraSimulator camera(scenario);
        Subscriber sub(camera, quick());
        ASSERT_TRUE(sub.wait_for([&] { return sub.returned(); }));
        EXPECT_EQ(sub.states().front(), SubscriptionState::NoService);
        EXPECT_EQ(camera.count("CreatePullPointSubscription"), 0u);
    }
}

} // namespace
} // namespace ostrivo::onvif
