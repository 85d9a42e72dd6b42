// A demo source server and the two setups built from it, shared by the tests of this folder.
#ifndef QZ_TESTS_SETUP_CHECK_DEMOSETUPS_H
#define QZ_TESTS_SETUP_CHECK_DEMOSETUPS_H

#include <algorithm>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace qz::testing {

// The source server's name, port and login: TheDemoSetups creates it once, and ExportOne in the
// contents tests logs in with the same user and password.
inline const char* const kDemoSource = "gamma";
inline const int kDemoSourcePort = 2121;
inline const char* const kDemoSourceUser = "Demo";
inline const char* const kDemoSourcePassword = "demo-secret";
// The port and login of the target servers the setups install into; the integrity tests create
// each target with this user and password.
inline const int kTargetPort = 3131;
inline const char* const kTargetUser = "Admin";
inline const char* const kTargetPassword = "target-secret";

// Gives an empty string when the query returns no rows, so a missing packing list or application
// leaves the name empty instead of throwing.
inline std::string FirstLine(const std::string& rows) {
    std::vector<std::string> lines = Lines(rows);
    return lines.empty() ? std::string() : lines[0];
}

// Filled once per test process by TheDemoSetups. The two setup strings are folders to which the
// tests append relative paths directly, such as "struct/filters.def".
struct DemoSetups {
    std::string packingList;
    std::string application;
    std::vector<std::string> dataForms;  // regular forms of the packing list that hold records
    std::string packingListSetup;        // every data form, duplicate option 5
    // Built from the application alone, with no data rows, so it carries no data files.
    std::string applicationSetup;
};

// Every data form gets the same duplicate option, so a different option gives a request that
// differs from the one behind packingListSetup (built with '5') only in that. No target password
// is set on the request.
inline SetupRequest DemoPackingListRequest(const DemoSetups& demo, char option) {
    SetupRequest request;
    request.containerKind = ContainerKind::PackingList;
    request.containerName = demo.packingList;
    for (const std::string& form : demo.dataForms) request.dataRows.push_back({form, option});
    request.targetServer = "beta";
    request.targetPort = std::to_string(kTargetPort);
    request.targetUser = kTargetUser;
    request.replaceObjects = 1;
    request.conflictingTypes = 2;
    request.disableFilters = 1;
    return request;
}

// Builds from the demo source with its login and returns the folder of the built setup.
inline std::string BuildDemoSetup(const SetupRequest& request) {
    return BuildSetup(request, kDemoSource, kDemoSourcePort, kDemoSourceUser, kDemoSourcePassword);
}

// A function-local static: the lambda runs on the first call only, and later calls get the same
// object. If the lambda throws, the static stays uninitialized and the next call runs it again.
inline const DemoSetups& TheDemoSetups() {
    static const DemoSetups demo = [] {
        DemoSetups made;
        CreateServer(kDemoSource, kDemoSourcePort, kDemoSourceUser, kDemoSourcePassword);
        platform::AdminResult loaded = platform::LoadDemoContent(kDemoSource);
        if (!loaded.ok) throw std::runtime_error("demo content: " + loaded.message);
        // Takes the first row of kLargestPackingList, so only one packing list is used.
        made.packingList = FirstLine(Sql(kDemoSource, kLargestPackingList));
        made.application =
            FirstLine(Sql(kDemoSource, "SELECT name FROM qzcontainer WHERE containerType = 2"));
        // Forms the packing list refers to with reference type 2 and whose schema type is 1. Forms
        // with no records are dropped, so the contents test can expect exactly one data file per
        // entry of dataForms.
        for (const std::string& form : Lines(
                 Sql(kDemoSource,
                     "SELECT c.name FROM qzschema c, qzcontainer a, qzreference b WHERE a.name = " +
                         SqlStringLiteral(made.packingList) +
                         " AND b.containerId = a.containerId AND b.referenceType = 2 AND "
                         "c.schemaId = b.referenceObjId AND c.schemaType = 1"))) {
            if (RecordCount(kDemoSource, form) > 0) made.dataForms.push_back(form);
        }
        // This must come after the loop, because the request takes its data rows from
        // made.dataForms.
        made.packingListSetup = BuildDemoSetup(DemoPackingListRequest(made, '5'));
        // The application request sets no data rows and no target port, unlike the packing list
        // request.
        SetupRequest application;
        application.containerKind = ContainerKind::Application;
        application.containerName = made.application;
        application.targetServer = "beta";
        application.targetUser = kTargetUser;
        application.replaceObjects = 1;
        made.applicationSetup = BuildDemoSetup(application);
        return made;
    }();
    return demo;
}

}  // namespace qz::testing

#endif
