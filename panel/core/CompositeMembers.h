#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KX_MT_Service {

// The frames of configured composite groups, as the panel's core asks about
// them before it opens or closes a frame. Serials compare ignoring case.
class CompositeMembers {
public:
    virtual ~CompositeMembers() = default;

    virtual bool IsCompositeMember(const std::u16string& serial) = 0;
    virtual bool HasOpenMembers() = 0;
    // Asks the service to open every listed frame that belongs to a group;
    // true when one of them is a known member (the caller then stops).
    virtual bool OpenMembers(const std::vector<std::u16string>& paths, std::int32_t reason) = 0;
    // Opens the frame at `path` when it is a member; false when it is none
    // or cannot be read. True without sending when it is open already.
    virtual bool OpenMember(const std::u16string& path, std::int32_t reason) = 0;
    virtual void CloseAllMembers(std::int32_t reason) = 0;
    // The service reported a member open or closed.
    virtual void OnMemberOpened(const std::u16string& serial) = 0;
    virtual void OnMemberClosed(const std::u16string& serial) = 0;
    // "CloseComposite" for the serial when it is a member.
    virtual void SendCloseComposite(const std::u16string& serial, std::int32_t reason) = 0;
    // The service ended: every member it held is closed with it.
    virtual void ForgetOpenMembers() = 0;
};

// The answer while the configuration names no composite group: no frame is
// a member and nothing is ever open.
class NoCompositeGroups final : public CompositeMembers {
public:
    bool IsCompositeMember(const std::u16string&) override { return false; }
    bool HasOpenMembers() override { return false; }
    bool OpenMembers(const std::vector<std::u16string>&, std::int32_t) override { return false; }
    bool OpenMember(const std::u16string&, std::int32_t) override { return false; }
    void CloseAllMembers(std::int32_t) override {}
    void OnMemberOpened(const std::u16string&) override {}
    void OnMemberClosed(const std::u16string&) override {}
    void SendCloseComposite(const std::u16string&, std::int32_t) override {}
    void ForgetOpenMembers() override {}
};

}  // namespace KX_MT_Service
