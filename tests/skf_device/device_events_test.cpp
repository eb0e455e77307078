/*
 * Checks device-event waiting against a virtual token bus, where plugging or unplugging a token
 * must end a blocked SKF_WaitForDevEvent. Each wait runs on its own thread through wait_async, and
 * get collects its result. get also cancels a wait that has not ended after 20 seconds, so a
 * failing test cannot hang. The tests cover arrival and removal reports, a removal that happens
 * before the first wait, a too-short length, cancelling from another thread, and other calls
 * completing while a wait blocks. Reported names are a list: each serial ends with a zero, and one
 * more zero ends the list.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "device_fixture.h"

namespace skf_test {
namespace {

using namespace std::chrono_literals;

// One wait's outcome: the return code, the event kind, the length the library wrote back, and the
// first bytes of the name buffer.
struct event_result {
  ULONG code;
  ULONG event;
  ULONG length;
  std::string names;
};

class EventTest : public DeviceTest {
protected:
  // The real buffer is always 256 bytes, and capacity is only the length the library is told. A
  // test can therefore pass 4 without shrinking the storage.
  std::future<event_result> wait_async(ULONG capacity = 256) {
    return std::async(std::launch::async, [this, capacity] {
      std::vector<char> names(256, 0);
      event_result r{};
      r.length = capacity;
      r.code = skf->SKF_WaitForDevEvent(names.data(), &r.length, &r.event);
      // Copies no more than the 256 stored bytes, even when the library reports a larger length.
      // For SN00001 the length is 9: seven characters, its zero, and the list's final zero.
      r.names.assign(names.data(), std::min<size_t>(r.length, names.size()));
      return r;
    });
  }
  // Ends a wait a failing test left behind.
  event_result get(std::future<event_result>& pending) {
    // Cancelling after the timeout lets pending.get() below return instead of blocking the test
    // forever.
    if (pending.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the wait did not end";
      skf->SKF_CancelWaitForDevEvent();
    }
    return pending.get();
  }
};

TEST_F(EventTest, PlugAndUnplugAreReportedByName) {
  auto pending = wait_async();
  // The pause lets the waiting thread reach SKF_WaitForDevEvent before the bus changes. The
  // arrival then comes as an event rather than as part of the initial state.
  std::this_thread::sleep_for(300ms);
  bus->plug("SN00001");
  event_result plugged = get(pending);
  ASSERT_EQ(plugged.code, ULONG{SAR_OK});
  EXPECT_EQ(plugged.event, ULONG{DEV_EVENT_ARRIVAL});
  EXPECT_EQ(plugged.names, std::string("SN00001\0\0", 9));

  pending = wait_async();
  std::this_thread::sleep_for(300ms);
  bus->unplug("SN00001");
  event_result unplugged = get(pending);
  ASSERT_EQ(unplugged.code, ULONG{SAR_OK});
  EXPECT_EQ(unplugged.event, ULONG{DEV_EVENT_REMOVAL});
  EXPECT_EQ(unplugged.names, std::string("SN00001\0\0", 9));
}

// The token goes between the caller's enumeration and its first wait,
// before the library watches: the wait reports it at once.
TEST_F(EventTest, ARemovalBeforeTheFirstWaitIsReported) {
  bus->plug("SN00001");
  std::vector<char> names(256, 0);
  ULONG length = ULONG(names.size());
  // This enumeration is the caller's view of the bus before it waits, so the removal that follows
  // happens after it.
  ASSERT_EQ(skf->SKF_EnumDev(TRUE, names.data(), &length), ULONG{SAR_OK});
  ASSERT_EQ(std::string(names.data()), "SN00001");
  bus->unplug("SN00001");
  auto pending = wait_async();
  event_result r = get(pending);
  ASSERT_EQ(r.code, ULONG{SAR_OK});
  EXPECT_EQ(r.event, ULONG{DEV_EVENT_REMOVAL});
  EXPECT_EQ(r.names, std::string("SN00001\0\0", 9));
}

TEST_F(EventTest, ShortLengthGetsTheListLength) {
  auto pending = wait_async(4);
  std::this_thread::sleep_for(300ms);
  bus->plug("SN00001");
  event_result r = get(pending);
  // A capacity of 4 cannot hold the 9-byte list. The library refuses and writes back the length it
  // needs.
  EXPECT_EQ(r.code, ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(r.length, 9u);
}

TEST_F(EventTest, CancelFromAnotherThread) {
  auto pending = wait_async();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(skf->SKF_CancelWaitForDevEvent(), ULONG{SAR_OK});
  event_result r = get(pending);
  // A cancelled wait returns SAR_NOT_EVENTERR, not SAR_OK, so callers can tell it from a real
  // event.
  EXPECT_EQ(r.code, ULONG{SAR_NOT_EVENTERR});
}

TEST_F(EventTest, TheWaitDoesNotHoldTheLibraryLock) {
  bus->plug("SN00001");
  auto pending = wait_async();
  std::this_thread::sleep_for(300ms);
  // Another thread's calls complete while the wait blocks.
  auto other = std::async(std::launch::async, [this] {
    DEVHANDLE h = nullptr;
    char name[] = "SN00001";
    ULONG rc = skf->SKF_ConnectDev(name, &h);
    BYTE bytes[8];
    if (rc == SAR_OK) rc = skf->SKF_GenRandom(h, bytes, sizeof bytes);
    return rc;
  });
  // The other thread must finish within 10 seconds while the wait is still blocking. A wait
  // holding a shared lock would stall it here.
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), ULONG{SAR_OK});
  // A zero-time wait_for shows the event wait has not ended yet, because nothing was plugged or
  // unplugged.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  skf->SKF_CancelWaitForDevEvent();
  EXPECT_EQ(get(pending).code, ULONG{SAR_NOT_EVENTERR});
}

}  // namespace
}  // namespace skf_test
