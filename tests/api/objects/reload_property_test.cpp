// The reload property: every attribute of every token object an application
// made reads the same when the token is loaded again, after a logout and a
// login and in a fresh copy of the module (sensitive values stay unreadable).
#include "objects_fixture.h"

#include "tests/api/robust/two_instances.h"
#include "tests/support/reload_property.h"

namespace vt::test {
namespace {

TEST_F(ObjectsTest, EveryAttributeOfEveryTokenObjectSurvivesALoadAgain) {
  user_login();
  const auto spread = reload::make_spread(f, session);
  const auto made = reload::read_spread(f, session, spread);

  {
    SCOPED_TRACE("after a logout and a login");
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    user_login();
    reload::expect_same(made, reload::read_spread(f, session, spread));
  }

  SCOPED_TRACE("in a fresh copy of the module");
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  CK_FUNCTION_LIST* fresh = second_module().f;
  ASSERT_EQ(fresh->C_Initialize(nullptr), CKR_OK);
  CK_SLOT_ID slots[1];
  CK_ULONG n = 1;
  ASSERT_EQ(fresh->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  CK_SESSION_HANDLE h = 0;
  ASSERT_EQ(fresh->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
  ASSERT_EQ(fresh->C_Login(h, CKU_USER, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
  reload::expect_same(made, reload::read_spread(fresh, h, spread));
  EXPECT_EQ(fresh->C_Finalize(nullptr), CKR_OK);
}

}  // namespace
}  // namespace vt::test
