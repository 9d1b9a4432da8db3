! Side-by-side figures for bench/text_bench.cpp: a list-directed read of an
! MMp-like text (one read per record, the row stored as a column of the
! matrix) and a formatted write of every value in ES13.5, timed with
! system_clock. Usage: text_baseline <input> <output>
program text_baseline
  implicit none
  integer :: n, n_snp, i, j, sex, dx, grp
  character(len=35) :: id
  character(len=512) :: input, output
  real(8), allocatable :: mmp(:, :)
  integer(8) :: t0, t1, rate, bytes
  call get_command_argument(1, input)
  call get_command_argument(2, output)
  inquire (file=trim(input), size=bytes)
  call system_clock(t0, rate)
  open (10, file=trim(input), status='old', action='read')
  read (10, *) n
  read (10, *) n_snp
  allocate (mmp(n, n))
  do i = 1, n
    read (10, *) id, sex, dx, grp, (mmp(i, j), j = 1, n)
  end do
  close (10)
  call system_clock(t1)
  write (*, '(A,F8.1,A,F8.1,A)') 'list-directed read: ', real(t1 - t0) / rate * 1000, ' ms, ', &
    real(bytes) / (real(t1 - t0) / rate) / 1.0e6, ' MB/s'
  call system_clock(t0)
  open (11, file=trim(output), status='replace', action='write')
  do i = 1, n
    write (11, '(A,100000ES13.5)') 'IND000001 ', (mmp(i, j), j = 1, n)
  end do
  close (11)
  call system_clock(t1)
  write (*, '(A,F8.1,A,F8.2,A)') 'ES13.5 write:       ', real(t1 - t0) / rate * 1000, ' ms, ', &
    real(n) * real(n) / (real(t1 - t0) / rate) / 1.0e6, ' million values/s'
end program text_baseline
