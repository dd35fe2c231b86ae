# One Debian package, ostrivo_<version>_<arch>.deb, with CPack's DEB generator (scripts/dev package):
#   cmake -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr ... && cmake --build ... && cpack -G DEB
#
# Depends: the shared libraries, as dpkg-shlibdeps finds them in the stripped binary, plus what the
# program loads by name at run time, which no linker check sees:
#   - GStreamer plugins: rtspsrc, the RTP depayloaders, matroskamux, aacparse, autoaudiosink, the
#     G.711 and MPEG audio decoders (good); decodebin, videoconvert, videoscale, audioconvert,
#     appsrc/appsink, the Opus decoder (base); h264parse, h265parse, opusparse (bad); the H.264,
#     H.265, AAC, G.722 and G.726 decoders decodebin picks (libav). The pictures reach GTK through
#     an appsink of the program's own (base); the ugly set holds nothing the program loads.
#   - a GSettings backend that stores the settings (without one GLib keeps them in memory only), as
#     Debian's own packages that ship a schema depend on.
#   - hicolor-icon-theme, the theme the icons are installed into.
# Recommends: the sound server's GStreamer sink, which autoaudiosink prefers; without one the sound
# goes to ALSA (plugins-base), and without a sound device the picture plays silent.
# The schema's compiled file and the icon cache are not in the package: GLib's and GTK's triggers
# build them on the user's machine (data/CMakeLists.txt skips the compile under DESTDIR).
set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME ostrivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velbrook)
set(CPACK_PACKAGE_CONTACT "Velbrook <ostrivo@velbrook.ai>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find, watch, steer and record ONVIF network cameras")
set(CPACK_PACKAGE_DESCRIPTION "Ostrivo finds ONVIF cameras on the local network (WS-Discovery),
keeps a list of them, shows what each one exposes, plays their live video
over RTSP (TCP or UDP), steers pan, tilt, zoom and presets, records streams
to Matroska files without re-encoding, saves JPEG snapshots, and shows many
cameras at once on a wall or one of them full screen. The interface is in
Italian, built with GTK 4 and libadwaita; video goes through GStreamer.
.
The commands probe, info, meta and resolve check cameras from a terminal,
with JSON output for scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velbrook.ai/ostrivo")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, dconf-gsettings-backend | gsettings-backend, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pipewire | gstreamer1.0-pulseaudio")
include(CPack)
