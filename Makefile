# Convenience front end over the CMake presets.
.PHONY: all build test asan release install-deps clean

all: build

build:
	cmake --preset dev
	cmake --build --preset dev

test: build
	ctest --preset dev

release:
	cmake --preset release
	cmake --build --preset release

asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf build
