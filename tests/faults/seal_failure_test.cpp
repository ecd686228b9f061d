// A sealed link whose sealer cannot be made (out of memory, a library error)
// costs its one client and nothing else: the places that client held are
// given back, the engine goes on serving, and the process lives.
//
// The failure is injected at the link: this test is linked with
// --wrap for the sealer's constructor, so that the constructor the engines
// call is the one below, which throws while failures are asked for.
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "relay_fixture.h"
#include "seal/link_sealer.h"

namespace {

std::atomic<int> gFailuresAsked{0};

}  // namespace

extern "C" {
// The real constructor, and the one the engines reach instead.
void __real__ZN4seal10LinkSealerC1ENS_4RoleERKNS_6SecretILm32EEENS_5BytesE(seal::LinkSealer* self,
                                                                           seal::Role role,
                                                                           const seal::LinkKey& key,
                                                                           seal::Bytes hello);
void __wrap__ZN4seal10LinkSealerC1ENS_4RoleERKNS_6SecretILm32EEENS_5BytesE(seal::LinkSealer* self,
                                                                           seal::Role role,
                                                                           const seal::LinkKey& key,
                                                                           seal::Bytes hello) {
    // Only the near relay's sealers fail: it is the initiator of its links.
    int asked = gFailuresAsked.load();
    while (role == seal::Role::initiator && asked > 0 &&
           !gFailuresAsked.compare_exchange_weak(asked, asked - 1)) {
    }
    if (role == seal::Role::initiator && asked > 0) {
        throw std::bad_alloc();
    }
    __real__ZN4seal10LinkSealerC1ENS_4RoleERKNS_6SecretILm32EEENS_5BytesE(self, role, key, hello);
}
}

namespace testing_support {
namespace {

constexpr int kFailures = 5;

seal::LinkKey TestKey() {
    seal::LinkKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    return key;
}

class SealFailure : public RelayFixture {
  protected:
    void TearDown() override {
        gFailuresAsked.store(0);
        RelayFixture::TearDown();
    }

    // A sealed pair: this engine in Client mode with room for two clients,
    // in front of a Server-mode engine with the same key before the echo server.
    void StartPair() {
        StartRequest far = RequestTo(echo.Port());
        far.encode = EncodeMode::Server;
        far.linkKey = key;
        StartFarRelay(far);
        StartRequest near = RequestTo(farEngine->ListeningPort());
        near.encode = EncodeMode::Client;
        near.linkKey = key;
        near.connectionLimit = 4;
        Start(near);
    }

    const seal::LinkKey key = TestKey();
};

TEST_P(SealFailure, GivesBackTheClientsPlacesAndServesOn) {
    StartPair();
    gFailuresAsked.store(kFailures);
    // A client whose link fails is closed at once; one served (on a link
    // opened ahead that did not fail, say) gets its echo. The failures are
    // used up within a bounded number of clients either way.
    int failed = 0;
    for (int i = 0; i < 4 * kFailures && gFailuresAsked.load() > 0; ++i) {
        TestSocket client = Connect();
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(client.Send("?"));
        failed += client.Read(1).empty() ? 1 : 0;
    }
    ASSERT_EQ(gFailuresAsked.load(), 0) << "the sealers were not reached";
    EXPECT_GT(failed, 0) << "no client met a failed sealer";
    ASSERT_TRUE(WaitUntil([&] { return engine->LiveConnections() == 0; }));
    ASSERT_TRUE(CountReaches(0));

    // Both places of the limit are free again: two clients at once are served.
    TestSocket first = Connect();
    TestSocket second = Connect();
    ExpectEcho(first, "first after the failures");
    ExpectEcho(second, "second after the failures");
}

VORLANE_FOR_BOTH_ENGINES(SealFailure);

}  // namespace
}  // namespace testing_support
