// The installer's settings are the manifest's values, read once at start-up.
#include <utility>

#include "InstallerState.h"
#include "Manifest.h"

namespace qz::installer {

namespace {

const std::pair<ManifestKey, std::string InstallerSettings::*> kSettingsOfKeys[] = {
    {ManifestKey::SetupType, &InstallerSettings::setupType},
    {ManifestKey::Server, &InstallerSettings::server},
    {ManifestKey::TcpPort, &InstallerSettings::tcpPort},
    {ManifestKey::UserName, &InstallerSettings::userName},
    {ManifestKey::Password, &InstallerSettings::password},
    {ManifestKey::DisableFilters, &InstallerSettings::disableFilters},
    {ManifestKey::ReplaceObjects, &InstallerSettings::replaceObjects},
    {ManifestKey::ConflictingTypes, &InstallerSettings::conflictingTypes},
    {ManifestKey::DeleteExtraFields, &InstallerSettings::deleteExtraFields},
    {ManifestKey::Title, &InstallerSettings::title},
    {ManifestKey::Subtitle, &InstallerSettings::subtitle},
    {ManifestKey::FormsGroup, &InstallerSettings::formsGroup},
    {ManifestKey::FormsCurrency, &InstallerSettings::formsCurrency},
    {ManifestKey::FormsRegular, &InstallerSettings::formsRegular},
    {ManifestKey::FormsJoin, &InstallerSettings::formsJoin},
    {ManifestKey::FormsOther, &InstallerSettings::formsOther},
    {ManifestKey::ActiveLinks, &InstallerSettings::activeLinks},
    {ManifestKey::Filters, &InstallerSettings::filters},
    {ManifestKey::Escalations, &InstallerSettings::escalations},
    {ManifestKey::Containers, &InstallerSettings::containers},
    {ManifestKey::Menus, &InstallerSettings::menus},
    {ManifestKey::PackingList, &InstallerSettings::packingList},
    {ManifestKey::Application, &InstallerSettings::application},
    {ManifestKey::DataFileGroup, &InstallerSettings::dataFileGroup},
    {ManifestKey::DataFileCurrency, &InstallerSettings::dataFileCurrency},
};

}  // namespace

bool ReadInstallerSettings(InstallerState& state) {
    qz::ManifestValues values;
    if (!qz::ReadManifest(state.installerFolder, values)) return false;
    InstallerSettings settings;
    for (const auto& [key, setting] : kSettingsOfKeys) settings.*setting = values[key];
    settings.dataFiles = std::move(values.dataFiles);
    state.settings = std::move(settings);
    return true;
}

}  // namespace qz::installer
