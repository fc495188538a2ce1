#include "writer_wire/message_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pelora {
namespace {

class MessageSocketTest : public testing::Test {
  protected:
    MessageSocketTest() {
        UniqueFd other;
        mine_ = MessageSocket::pair(other);
        theirs_ = MessageSocket(std::move(other));
    }
    Received receive(int timeoutMs = 0, UniqueFd* passed = nullptr) {
        return theirs_.receive(buffer_, sizeof buffer_, bytes_, timeoutMs, passed);
    }

    MessageSocket mine_;
    MessageSocket theirs_;
    char buffer_[64] = "";
    size_t bytes_ = 0;
};

TEST_F(MessageSocketTest, KeepsMessagesApart) {
    ASSERT_TRUE(mine_.send("one", 3, 0));
    ASSERT_TRUE(mine_.send("three", 5, 0));
    ASSERT_EQ(receive(), Received::kMessage);
    EXPECT_EQ(std::string(buffer_, bytes_), "one");
    ASSERT_EQ(receive(), Received::kMessage);
    EXPECT_EQ(std::string(buffer_, bytes_), "three");
    EXPECT_EQ(receive(), Received::kNothing);
}

TEST_F(MessageSocketTest, HandsADescriptorOverThatChildrenDoNotGet) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    {
        const UniqueFd writeEnd(ends[1]);
        ASSERT_TRUE(mine_.send("fd", 2, 0, writeEnd.get()));
        ASSERT_TRUE(mine_.send("fd", 2, 0, writeEnd.get()));
    }
    UniqueFd passed;
    ASSERT_EQ(receive(0, &passed), Received::kMessage);
    ASSERT_TRUE(passed);
    EXPECT_NE(fcntl(passed.get(), F_GETFD) & FD_CLOEXEC, 0);
    // One that nobody asked for is closed.
    ASSERT_EQ(receive(), Received::kMessage);
    passed.reset();
    char byte = 0;
    EXPECT_EQ(read(readEnd.get(), &byte, 1), 0) << "the pipe is still open somewhere";
}

// One message of ours brings one; room for it is room for two.
TEST_F(MessageSocketTest, ClosesADescriptorTooMany) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd readEnd(ends[0]);
    {
        const UniqueFd writeEnd(ends[1]);
        const int both[2] = {writeEnd.get(), writeEnd.get()};
        char text[] = "fds";
        iovec part{text, 3};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof both)] = {};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof both);
        std::memcpy(CMSG_DATA(entry), both, sizeof both);
        ASSERT_EQ(sendmsg(mine_.descriptor(), &header, 0), 3);
    }
    UniqueFd passed;
    ASSERT_EQ(receive(0, &passed), Received::kMessage);
    EXPECT_TRUE(passed);
    passed.reset();
    char byte = 0;
    ASSERT_EQ(fcntl(readEnd.get(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(read(readEnd.get(), &byte, 1), 0) << "the pipe is still open somewhere";
}

TEST_F(MessageSocketTest, GivesWhatWasSentBeforeTheEnd) {
    ASSERT_TRUE(mine_.send("last", 4, 0));
    ASSERT_TRUE(theirs_.send("never read", 10, 0));
    mine_.close();
    ASSERT_EQ(receive(), Received::kMessage);
    EXPECT_EQ(std::string(buffer_, bytes_), "last");
    EXPECT_EQ(receive(), Received::kEnd);
    EXPECT_FALSE(theirs_.send("x", 1, 0));  // and no SIGPIPE
}

TEST_F(MessageSocketTest, WaitsForALimitedTimeWhenNobodyReads) {
    const std::string large(60000, 'x');
    bool sent = true;
    for (int i = 0; i < 1000 && sent; ++i) {
        sent = mine_.send(large.data(), large.size(), 10);
    }
    EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace pelora
