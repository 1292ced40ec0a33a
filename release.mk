# The release: every file tovar publishes, made in dist/ and checked (docs/RELEASING.md). Each
# stage is a target, which hands its files on to the stages after it; make runs the stages that
# do not wait for each other side by side, and stops at the first that fails, with its log.
#
#   make -f release.mk -j3 -O                  the release (the goal release)
#   make -f release.mk -j3 -O check release    the development checks beside it, as CI runs it
#   make -f release.mk packages                the Debian packages that the stages need
#
# A stage that has passed leaves a stamp in build-release/, so that it is not run again; the
# goal clean removes them and dist/, for a release from scratch.
SHELL := bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := release
# The stages are programs of their own, not parts of this make: the builds they run choose their
# own parallelism instead of looking for this make's job slots.
unexport MAKEFLAGS
# Each stage says how long it took, when it ends, and leaves its stamp.
start = @date +%s >$@.start
finish = @printf -- '-- %s: %d s\n' $(@F) $$(($$(date +%s) - $$(cat $@.start))); touch $@

dist := dist
stamps := build-release
# The Debian packages are built for the build machine's architecture, and cross-built for these.
debian_cross_architectures := arm64
# The Debian release they are built for and checked in, as their changelog names it.
debian_release = $(shell dpkg-parsechangelog --file debian/changelog --show-field Distribution)
# Where the release's files are published, for the winget manifests: an example unless given.
WINGET_ADDRESS ?= https://example.org/tovar/releases/1/
# The targets, one per release workflow in CMakePresets.json.
targets := $(patsubst release-%,%,$(shell cmake --list-presets=workflow 2>/dev/null | \
  sed -n 's/^  "\(release-[^"]*\)".*/\1/p'))

# What each stage needs, beside make and bash: Debian packages, which `packages` lists and CI
# installs. The Windows stages also need 32-bit Wine, which tools/setup-wine32.sh sets up, and
# the ARM stage Debian's arm64 libraries through multiarch (dpkg --add-architecture arm64).
tools.program := cmake g++ make libgtest-dev googletest python3 man-db git
tools.check := $(tools.program) valgrind time clang-format clang-tidy shellcheck pyflakes3
tools.linux-x64 := $(tools.program) dpkg-dev
tools.linux-arm64 := $(tools.program) dpkg-dev g++-aarch64-linux-gnu qemu-user \
  libc6-dev:arm64 libstdc++-12-dev:arm64
tools.windows := $(tools.program) dpkg-dev mandoc python3-pefile wixl msitools faketime unzip
tools.windows-x86 := $(tools.windows) g++-mingw-w64-i686
tools.windows-x64 := $(tools.windows) g++-mingw-w64-x86-64
tools.sbuild-root := mmdebstrap zstd uidmap
tools.debian := $(tools.sbuild-root) dpkg-dev sbuild blhc
tools.debian-test := $(tools.program) lintian devscripts qemu-user
tools.debian-check := piuparts autopkgtest zstd
tools.apt-repository := $(tools.sbuild-root) apt-utils gnupg lintian python3
tools.winget := msitools python3-jsonschema python3-yaml
tools.reproducible := $(tools.program) git fakeroot diffoscope-minimal
tools.bench := $(tools.program) valgrind time

.PHONY: release check packages clean
# The build root, which is mostly downloads, starts first; the workflows follow in the presets'
# order, the x86-64 one first, since the Debian packages' stages, the longest chain, wait for it.
release: $(stamps)/sbuild-root $(targets:%=$(stamps)/%) \
  $(addprefix $(stamps)/,manual-lint debian-test debian-check apt-repository winget \
  reproducible)
check: $(addprefix $(stamps)/,lint format tests dev asan clang-tidy memcheck without-gtest)

packages:
	@echo $(sort $(foreach stage,$(.VARIABLES),$(if $(filter tools.%,$(stage)),$($(stage)))))

clean:
	rm -rf $(dist) $(stamps)

$(stamps):
	mkdir -p $@

# Each target's release workflow: its build, tests, archive and the archive's tests, and for
# Windows its installer; for Linux on x86-64 also the source archive.
$(targets:%=$(stamps)/%): $(stamps)/%: | $(stamps)
	$(start)
	cmake --workflow --preset release-$*
	$(finish)

# The manual pages that Linux installs and that the Windows archives carry as text.
$(stamps)/manual-lint: $(stamps)/linux-x64 $(stamps)/windows-x64
	$(start)
	mandoc -T lint build-linux-x64/tovar.1 build-windows-x64/tovar.1
	$(finish)

# The build root of the Debian packages, made beside the workflows: mostly downloads.
$(stamps)/sbuild-root: | $(stamps)
	$(start)
	bash tools/sbuild-root.sh $(debian_release)
	$(finish)

# The Debian source package and binary packages, from the source archive, with their .buildinfo
# and .changes files.
$(stamps)/debian: $(stamps)/linux-x64 $(stamps)/sbuild-root
	$(start)
	source_archives=($(dist)/*-source.tar.gz); \
	  (( $${#source_archives[@]} == 1 )) || { \
	    echo "$(dist) holds $${#source_archives[@]} source archives, not one: make clean" >&2; \
	    exit 1; }; \
	  bash tools/build-debian-packages.sh "$${source_archives[0]}" $(dist) \
	    $(debian_cross_architectures)
	$(finish)

# The Debian packages as their users get them, and as Debian checks them.
$(stamps)/debian-test: $(stamps)/debian
	$(start)
	ctest --preset linux-x64-debian
	$(finish)
$(stamps)/debian-check: $(stamps)/debian
	$(start)
	bash tools/check-debian-package.sh $(dist)
	$(finish)

# The apt repository that a release publishes its Debian packages in, made from them with
# throwaway keys and tried with apt in copies of the build root (the release's own key is the
# releaser's: see docs/RELEASING.md).
$(stamps)/apt-repository: $(stamps)/debian
	$(start)
	python3 tests/apt_repository_test.py "$$(bash tools/sbuild-root.sh $(debian_release))" $(dist)
	$(finish)

# The winget manifests of both Windows installers, checked against them.
$(stamps)/winget: $(stamps)/windows-x86 $(stamps)/windows-x64
	$(start)
	bash tools/winget-manifests.sh $(WINGET_ADDRESS) $(dist)
	/usr/bin/python3 tests/winget_test.py $(WINGET_ADDRESS) $(dist)
	$(finish)

# Every archive and package built again elsewhere and compared, once all are made.
$(stamps)/reproducible: $(targets:%=$(stamps)/%) $(stamps)/debian
	$(start)
	bash tools/check-reproducible.sh $(dist)
	$(finish)

# The development checks. The README's test command, tests, uses the x86-64 release build's
# folder, so the release workflow for x86-64 waits for it; memcheck and clang-tidy read the
# debug build's. Where both goals run, the other workflows wait for that command too, and the
# other checks for the x86-64 workflow, which the Debian packages' stages wait for in turn: make
# gives a job slot that comes free to the next stage it has queued, in the order the goals name
# them, so that workflow would otherwise start last.
$(stamps)/lint: | $(stamps)
	$(start)
	shell_scripts=($$(git ls-files '*.sh' .ci/run 'debian/tests/*' ':!debian/tests/control')); \
	  python_scripts=($$(git ls-files '*.py')); \
	  (( $${#shell_scripts[@]} && $${#python_scripts[@]} )) || { \
	    echo "git ls-files listed no shell or no Python scripts to check" >&2; exit 1; }; \
	  shellcheck -S style "$${shell_scripts[@]}"; \
	  pyflakes3 "$${python_scripts[@]}"
	$(finish)
$(stamps)/format: | $(stamps)
	$(start)
	clang-format --dry-run --Werror src/*.h src/*.cpp tests/*.cpp bench/*.c
	$(finish)
$(stamps)/tests: | $(stamps)
	$(start)
	cmake --workflow --preset default
	$(finish)
$(targets:%=$(stamps)/%): | $(if $(filter check,$(MAKECMDGOALS)),$(stamps)/tests)
$(addprefix $(stamps)/,lint format dev asan without-gtest): \
  | $(if $(filter release,$(MAKECMDGOALS)),$(stamps)/linux-x64)
$(stamps)/dev $(stamps)/asan: $(stamps)/%: | $(stamps)
	$(start)
	cmake --workflow --preset $*
	$(finish)
$(stamps)/clang-tidy: $(stamps)/dev
	$(start)
	clang-tidy -p build-dev --quiet src/*.cpp tests/tovar_test.cpp
	$(finish)
# The debug build links dynamically, so memcheck sees every allocation.
$(stamps)/memcheck: $(stamps)/dev
	$(start)
	python3 tests/dialogue_test.py -k Transcripts \
	  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
	  build-dev/tovar
	$(finish)
# A plain build without GoogleTest builds the program alone; the test presets stop, saying what
# is missing.
$(stamps)/without-gtest: | $(stamps)
	$(start)
	rm -rf build-no-gtest build-no-gtest-preset
	cmake -S . -B build-no-gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON | tee $@.log
	grep -qx -- '-- GoogleTest not found: the unit tests are not built' $@.log
	cmake --build build-no-gtest
	test -x build-no-gtest/tovar
	! cmake --preset linux-x64 -B build-no-gtest-preset -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
	  >$@.log 2>&1 || { cat $@.log; echo "the test preset went on without GoogleTest" >&2; exit 1; }
	grep -q 'The tests need what is missing here: GoogleTest (libgtest-dev)' $@.log || { \
	  cat $@.log; echo "the test preset stopped, but not because GoogleTest is missing" >&2; \
	  exit 1; }
	$(finish)
