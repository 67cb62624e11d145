# The Debian package: `./dev package` builds it with cpack into build/dist.

# The page's package.json holds the release version; Debian sorts "~" before anything, so
# 0.9.0~beta.16 comes before 0.9.0 where 0.9.0-beta.16 would not.
if(NOT DEFINED VEMRA_VERSION)
  file(READ ${PROJECT_SOURCE_DIR}/ui/package.json ui_package_json)
  string(JSON VEMRA_VERSION GET "${ui_package_json}" version)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui/package.json)
endif()
string(REPLACE "-" "~" deb_version "${VEMRA_VERSION}")

set(VEMRA_DEB_MAINTAINER "Corvane <packages@corvane.com>" CACHE STRING "Maintainer field of the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemra-zivada-vud)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${deb_version})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/dist)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player, meter and QC tool for immersive and surround masters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"VEMRA Zivada Vud plays ADM broadcast-WAV masters (RIFF, RF64, BW64), compressed
immersive and stereo streams, DSF and sets of six or eight mono WAV files as one
5.1 or 7.1 programme. It renders to a 7.1.4 speaker feed, multichannel, stereo
downmix or binaural (SOFA HRIRs, OpenTrack head tracking) through PipeWire or
ALSA, with bit-exact DSD over PCM on ALSA hardware.

While it plays it meters every channel and measures loudness after ITU-R
BS.1770 (integrated, short-term, momentary, LRA, sample and true peak), compares
the programme sample-aligned against a second track, and keeps time-coded review
notes with CSV, JSON, PDF and DAW marker exports.

vemra-qc runs the same engine without a window for batch checks: probe and ADM
summary, offline loudness, and offline renders to WAV.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEMRA_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends comes from the linked libraries; the audio server and CJK fonts are used at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber, fonts-noto-cjk")
include(CPack)
