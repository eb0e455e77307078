/*
 * Tests the handle tree. It checks that each object gets a sequential id, that lookups by handle
 * return the object and its owners for one kind only, and that removal deletes everything beneath.
 * The HandleTree fixture empties the global device_list in TearDown, which frees each tree a test
 * builds. The NodeList tests cover mk_node_list's return codes, its first/next cursor, and the
 * split between calls that only unlink (remove, clear) and calls that also delete
 * (remove_by_handle, delete_by_name, delete_all). The last test checks names cut at their field
 * size.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/handles.h"

namespace veltrakey {
namespace {

// Builds device → application → container → (key, MAC) and device → digest,
// linked into device_list; the list owns it all.
struct tree {
  // The objects are allocated raw; once the constructor links them, device_list owns them and
  // delete_all frees them.
  gm_sc_dev* device = new gm_sc_dev("token-1");
  gm_sc_app* application = new gm_sc_app("app", 0x0101);
  gm_sc_cont* container = new gm_sc_cont("cont", 0x0202, 0x0101);
  gm_sc_key* key = new gm_sc_key(7, SGD_SM4_ECB, 0x0202);
  gm_sc_mac* mac = new gm_sc_mac(8, SGD_SM4_MAC, 0x0202);
  gm_sc_digest* digest = new gm_sc_digest(SGD_SM3);

  tree() {
    device_list.append(device);
    device->applications.append(application);
    device->digests.append(digest);
    application->containers.append(container);
    container->session_keys.append(key);
    container->macs.append(mac);
  }
};

class HandleTree : public ::testing::Test {
protected:
  void TearDown() override { device_list.delete_all(); }
};

// Objects of different kinds created in a row get ids one apart, which shows a single counter
// shared by all kinds.
TEST_F(HandleTree, IdsCountUpByOneAcrossKinds) {
  gm_sc_digest digest(SGD_SM3);
  gm_sc_app app("a", 1);
  gm_sc_mac mac(1, 0, 1);
  // Only a lower bound is checked, since earlier tests have already drawn ids.
  EXPECT_GE(digest.handle_id(), first_handle_id);
  EXPECT_EQ(app.handle_id(), digest.handle_id() + 1);
  EXPECT_EQ(mac.handle_id(), digest.handle_id() + 2);
  // handle_value gives back from as_handle the same id that handle_id returns.
  EXPECT_EQ(handle_value(mac.as_handle()), mac.handle_id());
}

TEST_F(HandleTree, LookupsFindEachKindWithItsOwners) {
  tree t;
  EXPECT_EQ(lookup_device(t.device->as_handle()), t.device);

  auto app = lookup_application(t.application->as_handle());
  EXPECT_EQ(app.application, t.application);
  EXPECT_EQ(app.device, t.device);

  auto cont = lookup_container(t.container->as_handle());
  EXPECT_EQ(cont.container, t.container);
  EXPECT_EQ(cont.application, t.application);

  auto key = lookup_session_key(t.key->as_handle());
  EXPECT_EQ(key.key, t.key);
  EXPECT_EQ(key.container, t.container);
  EXPECT_EQ(key.device, t.device);

  auto mac = lookup_mac(t.mac->as_handle());
  EXPECT_EQ(mac.mac, t.mac);
  EXPECT_EQ(mac.application, t.application);

  auto digest = lookup_digest(t.digest->as_handle());
  EXPECT_EQ(digest.digest, t.digest);
  EXPECT_EQ(digest.device, t.device);

  // Names must match exactly: the prefix "ap" finds nothing.
  EXPECT_EQ(find_application_by_name(t.device, "app"), t.application);
  EXPECT_EQ(find_application_by_name(t.device, "ap"), nullptr);
  EXPECT_EQ(find_container_by_name(t.application, "cont"), t.container);
}

TEST_F(HandleTree, LookupsIgnoreOtherKindsAndZero) {
  tree t;
  // A null handle finds nothing.
  EXPECT_EQ(lookup_device(nullptr), nullptr);
  // A live handle of another kind is not accepted, so each lookup checks kind and not just
  // existence.
  EXPECT_EQ(lookup_device(t.application->as_handle()), nullptr);
  EXPECT_EQ(lookup_application(t.container->as_handle()).application, nullptr);
  EXPECT_EQ(lookup_container(t.device->as_handle()).container, nullptr);
  EXPECT_EQ(lookup_session_key(t.mac->as_handle()).key, nullptr);
  EXPECT_EQ(lookup_mac(t.key->as_handle()).mac, nullptr);
  EXPECT_EQ(lookup_digest(t.key->as_handle()).digest, nullptr);
}

TEST_F(HandleTree, DeletingAnApplicationDeletesEverythingBelowIt) {
  tree t;
  const HANDLE cont = t.container->as_handle(), key = t.key->as_handle(), mac = t.mac->as_handle();
  // remove_by_handle takes the numeric id, not the HANDLE, and deletes the application with its
  // containers, keys and MACs.
  ASSERT_EQ(t.device->applications.remove_by_handle(t.application->handle_id()), ULONG{SAR_OK});
  EXPECT_EQ(lookup_container(cont).container, nullptr);
  EXPECT_EQ(lookup_session_key(key).key, nullptr);
  EXPECT_EQ(lookup_mac(mac).mac, nullptr);
  EXPECT_EQ(lookup_digest(t.digest->as_handle()).digest, t.digest);  // the device's digests stay
  EXPECT_EQ(lookup_device(t.device->as_handle()), t.device);
}

TEST_F(HandleTree, DisconnectingADeviceLeavesNothingReachable) {
  tree t;
  const HANDLE app = t.application->as_handle(), digest = t.digest->as_handle();
  // Removing the device deletes its applications and its digests.
  ASSERT_EQ(device_list.remove_by_handle(t.device->handle_id()), ULONG{SAR_OK});
  EXPECT_EQ(lookup_application(app).application, nullptr);
  EXPECT_EQ(lookup_digest(digest).digest, nullptr);
  EXPECT_EQ(device_list.count(), 0u);
  // Leak checking at exit shows that the digest went with its device.
}

TEST(NodeList, OperationsReturnWhatCallersTest) {
  mk_node_list list;
  // Removing from an empty list reports SAR_OK, while an id absent from a non-empty list reports
  // SAR_FAIL.
  EXPECT_EQ(list.remove_by_handle(0x3000), ULONG{SAR_OK});  // empty list
  EXPECT_EQ(list.first(), nullptr);

  auto a = std::make_unique<gm_sc_app>("one", 1);
  auto b = std::make_unique<gm_sc_app>("two", 2);
  auto* c = new gm_sc_app("two", 3);  // the list deletes this one
  // append returns the new count of nodes.
  EXPECT_EQ(list.append(a.get()), 1u);
  EXPECT_EQ(list.append(b.get()), 2u);
  EXPECT_EQ(list.append(c), 3u);
  EXPECT_EQ(list.count(), 3u);

  // first resets the cursor, next moves it on, and next returns null past the end.
  EXPECT_EQ(list.first(), a.get());
  EXPECT_EQ(list.next(), b.get());
  EXPECT_EQ(list.next(), c);
  EXPECT_EQ(list.next(), nullptr);

  // With two nodes named "two", the earlier one is returned.
  EXPECT_EQ(list.find_by_name("two"), b.get());
  EXPECT_EQ(list.find_by_name("tw"), nullptr);
  EXPECT_EQ(list.remove_by_handle(0x7FFFFFFF), ULONG{SAR_FAIL});
  // c was made with new, and remove_by_handle deletes it as well as unlinking it.
  EXPECT_EQ(list.remove_by_handle(c->handle_id()), ULONG{SAR_OK});
  EXPECT_EQ(list.count(), 2u);

  // remove only unlinks. It returns 0 when the node was found and 1 when it was absent, so b stays
  // with its unique_ptr.
  EXPECT_EQ(list.remove(b.get()), 0);
  EXPECT_EQ(list.remove(b.get()), 1);
  EXPECT_EQ(list.count(), 1u);

  list.clear();  // nodes only: a stays ours
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(a->name(), "one");
}

TEST(NodeList, DeleteByNameRemovesEveryMatch) {
  mk_node_list list;
  auto keep = std::make_unique<gm_sc_cont>("keep", 1, 1);
  list.append(new gm_sc_cont("gone", 2, 1));
  list.append(keep.get());
  list.append(new gm_sc_cont("gone", 3, 1));
  // Both "gone" nodes are deleted, not just the first. The return value 0 means success.
  EXPECT_EQ(list.delete_by_name("gone"), 0);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.first(), keep.get());
  // clear unlinks keep without deleting it, so its unique_ptr frees it exactly once.
  list.clear();
}

TEST(NodeList, CursorSurvivesRemovalOfItsNode) {
  mk_node_list list;
  // These nodes live on the stack, so the list must only ever unlink them, hence the clear at the
  // end.
  gm_sc_digest a(1), b(2), c(3);
  list.append(&a);
  list.append(&b);
  list.append(&c);
  EXPECT_EQ(list.first(), &a);
  EXPECT_EQ(list.next(), &b);
  // Removing the node under the cursor must not strand it: the next call still moves on to c.
  list.remove(&b);
  EXPECT_EQ(list.next(), &c);
  list.clear();
}

TEST(HandleNames, AreCutAtTheirFieldSize) {
  // A 200-character name is cut to name_capacity rather than being refused.
  gm_sc_cont cont(std::string(200, 'c'), 1, 1);
  EXPECT_EQ(cont.name().size(), gm_sc_cont::name_capacity);
  gm_sc_app app(std::string(40, 'a'), 1);
  EXPECT_EQ(app.name().size(), gm_sc_app::name_capacity);
}

}  // namespace
}  // namespace veltrakey
