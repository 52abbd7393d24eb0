// The socket tables over a simulated transport: a filter device of a test
// driver attached on top of the simulated TCP and UDP devices, so that
// requests the tables send reach the transport below.
#pragma once

#include <gtest/gtest.h>

#include "driver/kernel/io_manager.h"
#include "driver/kernel/request.h"
#include "driver/kernel/transport_object.h"
#include "driver/sim/sim_transport.h"
#include "tests/driver/socket_tables_fixture.h"

namespace cv::drv::test {

class SimStackFixture : public SocketTablesFixture {
  protected:
    void SetUp() override {
        SocketTablesFixture::SetUp();
        const char* names[] = {sim::kTcpDeviceName, sim::kUdpDeviceName};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(io_.CreateDevice(&filter_driver_, "", false, &filters_[i]), STATUS_SUCCESS);
            kern::Device* lower = nullptr;
            ASSERT_EQ(io_.AttachDeviceByName(filters_[i], names[i], &lower), STATUS_SUCCESS);
        }
    }

    kern::Device* tcp_filter() const { return filters_[0]; }
    kern::Device* udp_filter() const { return filters_[1]; }

    // Opens the object in the transport, as the create passing the filter would.
    void OpenInTransport(kern::TransportObject& o, int protocol) {
        kern::Request r;
        r.major = kern::IRP_MJ_CREATE;
        r.file_object = &o;
        ASSERT_EQ(kern::CallDriver(*transport_.device(protocol), r), STATUS_SUCCESS);
    }

    kern::IoManager io_;
    sim::SimTransport transport_{io_, Ip(10, 0, 0, 2)};
    kern::DriverObject filter_driver_;
    kern::Device* filters_[2] = {};
};

}  // namespace cv::drv::test
