// Every file the module rewrites survives a fault: whatever byte the write
// of its new content fails at, the file keeps its whole old content, the
// player is told, and no writer ever opens a file to rewrite it in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/command_dispatch.h"
#include "commands/config_files.h"
#include "commands/registered_names.h"
#include "host/console.h"
#include "host/identity.h"
#include "kxpeer/master.h"
#include "master/directory_text.h"
#include "screenshot/screenshot_image.h"
#include "screenshot/steps.h"
#include "server/inbound.h"
#include "update/agent_fixture.h"
#include "update/install.h"
#include "update/transfer.h"
#include "update/version_floor.h"

namespace kx::test {
namespace {

kx_word KX_CDECL client_1290(HostInterface*, int number, kx_word, kx_word, kx_word) {
    return number == KX_CB_VERSION ? 1290 : 0;
}

class RewrittenFilesTest : public AgentTest {
protected:
    struct Writer {
        std::string file;                      // in the home directory
        std::function<void()> reset;           // state that lets the writer write again
        std::function<void()> write;           // runs the module's writer once
        std::string told = "; the old file is kept";  // what the player reads when it fails
    };

    void SetUp() override {
        add_agent<40>("kxag.so");
        AgentTest::SetUp();
        // The libraries that installing agent 132 and client 1290 reaches.
        platform.add_library(kHome + std::string("dll\\la000132.so"),
                             {{KX_AGENT_ENTRY, reinterpret_cast<void*>(&fake_agent<132>)}});
        platform.add_library(kHome + std::string("kxag.so"),
                             {{KX_AGENT_ENTRY, reinterpret_cast<void*>(&fake_agent<132>)}});
        platform.add_library(kHome + std::string("kxclnew.so"), {{"cb", reinterpret_cast<void*>(&client_1290)}});
        put_package('a', 132, sample_library(150, 132));
        put_package('c', 1290, sample_library(120, 1290));
        m().settings.security = 0;
        add_registered_name(m(), host.record(), "Player", "secret", "Full", 0);
    }

    std::string path(const std::string& name) const { return platform.host_path((kHome + name).c_str()); }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    void put_package(char module, int version, const Bytes& library) {
        peer::PackageOptions options;
        options.secret_key = &key.secret_key;
        const peer::PackageInfo info{module, 'l', uint32_t(version)};
        put("htm\\" + peer::package_file_name(info), peer::write_package(library, info, options));
    }
    void line(std::string text) { dispatch_command(m(), host.record(), int(text.size()), text.data(), 0, 1); }
    void server_sends(const peer::UpdateDelivery& delivery, const std::string& announcement) {
        std::vector<Bytes> messages = {peer::text_message('G', announcement)};
        for (int piece = 0; piece < delivery.piece_count(); ++piece) messages.push_back(delivery.piece(piece));
        for (Bytes& message : messages) {
            message.push_back(0);  // the router leaves a NUL behind every message
            dispatch_server_message(m(), host.record(), int(message.size()) - 1, message.data());
        }
    }
    void master_sends(const std::string& name, const Bytes& content) {
        const peer::MasterFile file = peer::make_master_file(name, content, true);
        const uint32_t id = master.start_transfer(m().random_tag, file);
        Bytes header = peer::file_header_datagram(m().random_tag, id, file);
        route_inbound(m(), host.record(), int(header.size()), header.data());
        for (const Bytes& block : master.transfer_datagrams(id, 0)) {
            route_inbound(m(), host.record(), int(block.size()), block.data());
        }
        complete_master_transfers(m(), host.record(), platform.tick());
    }
    void save_screenshot() {
        ScreenshotSlot slot;
        slot.image = std::make_unique<ScreenshotImage>();
        slot.image->work.assign(400, 0x89);
        slot.image->file_size = 400;
        slot.captured_local = LocalTime{2024, 1, 1, 12, 0, 0, 1};
        run_save_step(m(), host.record(), slot);
    }

    peer::MasterServer master{""};
};

TEST_F(RewrittenFilesTest, AWriteFailingAtAnyByteLeavesTheWholeOldFile) {
    const Bytes package = sample_library(900, 5);
    const peer::UpdateDelivery delivery{"la000133.htm", package};
    const std::string digest = peer::md5_hex(package);
    const std::string wrong = std::string(32, '0');
    const Bytes cache = {10, 0, 0, 1, 'a', 'b', 'c', 'd', 10, 0, 0, 2, 'e', 'f', 'g', 'h'};
    const auto again = [this] {
        m().agent_version = 0;
        m().agent.installed_version = 0;
    };
    const auto nothing = [] {};
    // The game server may send only the package the module asked it for.
    const auto asked = [this] {
        reset_server_transfer_allowance(m());
        expect_server_package(m(), ModuleKind::agent, 133);
    };
    const std::vector<Writer> writers = {
        {"kxcl.db", nothing, [&] { write_directory(m(), home_file(m(), "kxcl.db"), m().master.directory); }},
        {"kxns.dat", [&] { m().name_cache_count = 0; }, [&] { master_sends("kxns.dat", cache); }},
        {"kxid.dat", nothing, [&] { obtain_identity(m()); }},
        {"regname.dat", nothing, [&] { save_registered_names(m(), home_file(m(), "regname.dat")); }},
        {"kxcl.cfg", nothing, [&] { write_config(m(), host.record(), ""); }},
        {"kxcllog.cfg", nothing, [&] { write_config(m(), host.record(), ""); }},
        {"mine.cfg", nothing, [&] { line("kx_WriteCfg mine.cfg"); }},
        {"kxsys.cfg", nothing, [&] { line("KX_SYSTEM 1"); }},
        {"htm\\la000133.htm", asked, [&] { server_sends(delivery, "900 " + digest + " la000133.htm"); }},
        {"crptfile.dat", asked, [&] { server_sends(delivery, "900 " + wrong + " la000133.htm"); }},
        {"htm\\la000134.htm", nothing, [&] { master_sends("la000134.htm", package); }},
        {"dll\\la000132.so", again, [&] { install_agent_version(m(), host.record(), 132, false); }},
        {"dll\\la000132.sig", again, [&] { install_agent_version(m(), host.record(), 132, false); }},
        {"kxag.so", again, [&] { install_agent_version(m(), host.record(), 132, false); }},
        {"kxag.sig", again, [&] { install_agent_version(m(), host.record(), 132, false); }},
        {"kxclnew.so", nothing, [&] { install_client_version(m(), host.record(), 1290, false); }},
        {"kxclnew.sig", nothing, [&] { install_client_version(m(), host.record(), 1290, false); }},
        {kVersionFloorFile, [&] { m().agent.floors[0] = 0; },
         [&] { raise_version_floor(m(), ModuleKind::agent, 4000); }},
        {"scrnshot\\0101_000.htm", [&] { m().screenshots.save_count = 0; }, [&] { save_screenshot(); }},
        {"scrnshot\\0101_000.png", [&] { m().screenshots.save_count = 0; }, [&] { save_screenshot(); },
         "ERROR Creating Screenshot file"},
    };
    const std::string old = "the old content, which a failed write must leave whole\r\n";
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.file);
        put(w.file, old);
        w.reset();
        w.write();
        const std::string fresh = read(w.file);
        ASSERT_NE(fresh, old) << "the writer writes this file";
        // One step past the last byte: the flush or the move fails.
        for (size_t at = 0; at <= fresh.size(); ++at) {
            put(w.file, old);
            w.reset();
            host.printed.clear();
            platform.set_replace_fault(kHome + w.file, at);
            w.write();
            platform.clear_replace_fault();
            ASSERT_EQ(read(w.file), old) << "failing at byte " << at;
            ASSERT_TRUE(host.printed_contains(w.told)) << "failing at byte " << at;
        }
        put(w.file, old);
        w.reset();
        w.write();
        EXPECT_EQ(read(w.file).size(), fresh.size());
    }
    EXPECT_EQ(platform.in_place_writes(), 0) << "no writer opens a file to rewrite it in place";
}

}  // namespace
}  // namespace kx::test
